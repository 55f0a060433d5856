#pragma once
// The shape-morph engine around one character: sends the drop towards one of eight forms and back.
// One layer per form that enters, shows or leaves, each with a spring weight; per frame the engine
// advances the springs and each form's motion, builds each showing form's shape, bends the drop's
// outline (twice as dense as the character's) towards the weighted shapes with a per-point stagger,
// squashes the drop in anticipation of a change, melts the wax, and collects the frame's record:
// the bent outline, a layer output per form with its reveal mask, the alert's pieces and the steam
// vapour.
//
// The frame finish fills the look (glow, rim, shine, shadow, the drop's own face hidden), the gloss,
// the morph face and the palette.
//
// Every random draw goes through the character's source in program order, so a seeded character
// morphs the same on every run. A frame with too few points or pose channels skips the morph.
// Main thread only.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Velmor/character/MData.h"
#include "Velmor/character/MFormDef.h"
#include "Velmor/character/MLayer.h"
#include "Velmor/character/March.h"
#include "Velmor/character/MorphMotion.h"
#include "Velmor/character/MorphShapes.h"
#include "Velmor/character/Shape.h"
#include "Velmor/character/VelmorCharacter.h"
#include "Velmor/character/VelmorForm.h"
#include "Velmor/character/VelmorMorphLook.h"

namespace velmor {

class VelmorMorph {
public:
    explicit VelmorMorph(std::unique_ptr<VelmorCharacter> base);

    VelmorCharacter& base() { return *m_base; }
    const VelmorCharacter& base() const { return *m_base; }

    bool reduceMotion = false;
    VelmorForm form() const { return m_form; }
    std::size_t layerCount() const { return m_layers.size(); }
    const std::vector<std::unique_ptr<MLayer>>& layers() const { return m_layers; }

    void go(VelmorForm form, bool instant);
    // Advances the character to t and writes its frame, bent while a form shows.
    void frame(double t, double overflow, double size, VelmorFrame& out);

    // The last frame's record and look.
    const MData& data() const { return m_data; }
    const VelmorMorphLook& look() const { return m_look; }
    const std::vector<Puff>& puffs() const { return m_puffs; }
    double engineTime() const { return m_mt; }
    double anticipation() const { return m_ant; }
    // The reveal circle of each form as the last frame left it: centre, moving radius, soft edge.
    struct Reveal {
        double cx = 0, cy = 0, rf = 0, e = 0;
    };
    const std::map<VelmorForm, Reveal>& reveals() const { return m_fr; }

    // The drop's outline as the renderer draws it, sampled twice as densely.
    static void readOutline(std::span<const VelmorPoint> pts, std::vector<VelmorPoint>& out);
    static MMask front(VelmorForm form, double p, double x0, double y0, double x1, double y1,
                       std::map<VelmorForm, Reveal>* fr = nullptr);

    // The face and finish of one frame, reachable for tests. `geo` is the weighted eye radius, eye
    // gap and mouth factor; (fpx, fpy) the weighted face position.
    struct Geo {
        double r = 0, gap = 0, mk = 0;
    };
    std::vector<MPrim> face(double dt, double restW, Geo geo, double fpx, double fpy,
                            const VelmorFrame& frame);
    const MFace& currentFace() const { return m_fx; }
    VelmorForm faceForm() const { return m_fxT; }

private:
    void mframe(double dt, VelmorFrame& frame);
    void finish(double dt, VelmorFrame& frame, double restW, Geo geo, double ffx, double ffy,
                const std::optional<std::string>& glowC, double glowO, double clear, double x0, double y0,
                double x1, double y1);
    void restFrame(double dt, VelmorFrame& frame);
    bool holdIf(const MLayer& layer) const;
    morph::MotionContext motion();

    std::unique_ptr<VelmorCharacter> m_base;
    VelmorForm m_form = VelmorForm::Rest;
    std::vector<std::unique_ptr<MLayer>> m_layers;
    double m_mt = 0;
    std::optional<double> m_mlt;
    double m_ant = 9;
    std::vector<MKey> m_antP = {{0, 0}, {0.08, 0.05}, {0.18, 0}};
    std::vector<Puff> m_puffs;
    double m_supp = -1;
    std::optional<double> m_tail;
    MFace m_fx;
    VelmorForm m_fxT = VelmorForm::Rest;
    double m_nb2 = 0;
    struct FaceChange {
        double at = 0;
        VelmorForm to = VelmorForm::Rest;
    };
    std::optional<FaceChange> m_fxB;
    std::optional<double> m_fxAt;
    double m_blT = -1;
    std::map<VelmorForm, Reveal> m_fr;
    // The last frame's shape of each form with a layer, by the form's value. A form that leaves
    // keeps its slot, its lists handed back, so no form coming back allocates one.
    static constexpr std::size_t kForms = 9;
    const Shape* lastOf(VelmorForm form) const;
    void dropLast(std::size_t form);
    std::array<Shape, kForms> m_last;
    std::array<bool, kForms> m_lastHas{};
    morph::HourglassCache m_hgt;
    March m_march;
    double m_tclock = 0;

    MData m_data;
    VelmorMorphLook m_look;
    std::vector<VelmorPoint> m_outline;
    std::vector<VelmorPoint> m_pts;
};

}  // namespace velmor
