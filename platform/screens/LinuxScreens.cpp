/*
 * Lists the screens Qt knows, each with a readable name and an id from displayIdOf.
 */
#include <QGuiApplication>
#include <QScreen>

#include "platform/screens/Screens.h"

namespace velmor {
namespace {

class LinuxScreens : public Screens {
public:
    std::vector<ScreenInfo> list() const override {
        std::vector<ScreenInfo> out;
        for (QScreen* s : QGuiApplication::screens()) {
            ScreenInfo info;
            info.name = s->name().toStdString();
            // The id takes Qt's own screen name, so it is made before info.name is replaced below.
            info.displayId = displayIdOf(s->manufacturer().toStdString(), s->model().toStdString(),
                                         s->serialNumber().toStdString(), info.name);
            // trimmed() drops the leading space left when the manufacturer is empty.
            if (!s->model().isEmpty())
                info.name = (s->manufacturer() + " " + s->model()).trimmed().toStdString();
            out.push_back(std::move(info));
        }
        return out;
    }
};

}  // namespace

std::unique_ptr<Screens> makeScreens() {
    return std::make_unique<LinuxScreens>();
}

}  // namespace velmor
