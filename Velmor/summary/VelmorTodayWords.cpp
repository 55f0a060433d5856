/*
 * Decodes the words of the day from JSON into a plain struct. decode() parses the bytes, wraps the
 * root in a field reader and fills the fields in turn, with one helper for the links of bullets,
 * flights and done entries. The readers report trouble through a shared flag that is looked at
 * once, after the last field.
 */
#include "Velmor/summary/VelmorTodayWords.h"

#include "Velmor/summary/SummaryFields.h"
#include "shared/json/WireJson.h"

namespace velmor {
namespace {

using W = VelmorTodayWords;

std::optional<std::vector<W::Link>> links(SummaryFields& f) {
    return f.optList<W::Link>("links", [](SummaryFields& l) {
        return W::Link{l.text("label"), l.text("path")};
    });
}

}  // namespace

std::optional<VelmorTodayWords> VelmorTodayWords::decode(std::string_view bytes) {
    const auto parsed = FlatJson::parse(bytes, wire::kMaxJsonDepth);
    if (!parsed) return std::nullopt;
    // Starts true and is handed to the reader; nothing in this function clears it.
    bool ok = true;
    SummaryFields f(parsed->root(), ok);
    VelmorTodayWords w;
    w.rightNow = f.optText("rightNow");
    w.dayLine = f.optList<Point>("dayLine", [](SummaryFields& p) {
        return Point{p.text("time"), p.text("caption")};
    });
    w.bullets = f.optList<Bullet>("bullets", [](SummaryFields& b) {
        Bullet out;
        out.state = b.text("state");
        out.text = b.text("text");
        out.links = links(b);
        return out;
    });
    w.inFlight = f.optList<Flight>("inFlight", [](SummaryFields& b) {
        Flight out;
        out.name = b.text("name");
        out.where = b.optText("where");
        out.next = b.optText("next");
        out.whose = b.optText("whose");
        out.links = links(b);
        return out;
    });
    w.doneToday = f.optList<Done>("doneToday", [](SummaryFields& b) {
        Done out;
        out.text = b.text("text");
        out.links = links(b);
        return out;
    });
    w.writtenAt = f.optText("writtenAt");
    // Until this check w may be half filled, so it must not be returned earlier.
    if (!ok) return std::nullopt;
    return w;
}

}  // namespace velmor
