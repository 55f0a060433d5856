/*
 * Edits the hook entries in a parsed settings document and builds the line-by-line preview of such
 * an edit. Both adding and removing walk event, matcher group and entry, and judge an entry by the
 * text of its command alone, so entries of other programs stay in place and in order. Adding first
 * strips the entries it recognises as its own and then appends new ones, so repeating it does not
 * pile up duplicates. The editing functions work on copies and return either a whole new document
 * or a failure, never a half-edited one. The preview is separate from the JSON work: it compares
 * two texts by lines, and touches no file.
 */
#include "Velmor/hookinstall/HookEntries.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <unordered_map>

namespace velmor {
namespace {

using Failure = ClaudeSettingsFile::Failure;

// Failures carry just the file's name, without its folder; a path with no slash is returned whole.
std::string entryBaseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name is fixed because the functions that return this failure are given a parsed document and
// no path.
Failure unexpectedHooks() {
    return Failure{Failure::Kind::UnexpectedHooks, "settings.json"};
}

// An empty `part` matches nothing. Without that test find() would succeed at position 0 for every
// text, and a caller with no extra command to match would have every entry taken for its own.
bool contains(std::string_view text, std::string_view part) {
    return !part.empty() && text.find(part) != std::string_view::npos;
}

// What happens to one matcher group when entries matching `drop` are taken out of it.
enum class GroupFate { Unchanged, Shortened, Gone };

// Edits `group` in place only when the result is Shortened; for Gone the group still holds its old
// entries and the caller must discard it. A group of an unexpected shape is Unchanged, so it is
// kept rather than refused.
GroupFate filterGroup(OrderedJSON& group, const std::function<bool(std::string_view)>& drop) {
    if (!group.isObject()) return GroupFate::Unchanged;
    auto& pairs = group.pairs();
    const OrderedJSON* hooks = pairs.get("hooks");
    if (!hooks || !hooks->isArray()) return GroupFate::Unchanged;
    std::vector<OrderedJSON> kept;
    bool dropped = false;
    for (const auto& entry : hooks->elements()) {
        bool ours = false;
        // Only an entry whose command is a string that decodes can be dropped; everything else is
        // kept as it stands.
        if (entry.isObject()) {
            const OrderedJSON* command = entry.pairs().get("command");
            if (command && command->isQuoted()) {
                auto decoded = command->string();
                ours = decoded && drop(*decoded);
            }
        }
        if (ours)
            dropped = true;
        else
            kept.push_back(entry);
    }
    // This comes before the test for an empty list, so a group whose hooks array was empty from
    // the start is kept and not reported as Gone.
    if (!dropped) return GroupFate::Unchanged;
    if (kept.empty()) return GroupFate::Gone;
    // Only the hooks member is replaced, so the group's matcher and other members survive.
    pairs.set("hooks", OrderedJSON::array(std::move(kept)));
    return GroupFate::Shortened;
}

OrderedJSON entry(const std::string& command, int timeout) {
    OrderedJSON::Pairs e;
    e.set("type", OrderedJSON::quote("command"));
    e.set("command", OrderedJSON::quote(command));
    // The number goes in as raw JSON text, so that it is written as 10 and not as "10".
    e.set("timeout", OrderedJSON::raw(std::to_string(timeout)));
    return OrderedJSON::object(std::move(e));
}

// The removal walk shared by our own entries and Tirvak's. `strictUnchanged` leaves an event alone
// only when its groups print exactly as before; otherwise an event is left alone when no group lost
// an entry.
ClaudeSettingsFile::Outcome<OrderedJSON> removeWhere(const OrderedJSON& document,
                                                     const std::function<bool(std::string_view)>& drop) {
    auto hooks = HookEntries::hooksObject(document);
    if (!hooks) return hooks.failure();
    OrderedJSON::Pairs events = std::move(hooks).value();
    OrderedJSON::Pairs changed;
    // Every event is checked before any is edited, since elements() below is called on each value.
    // One event that is not an array fails the whole removal, even if it holds none of the entries
    // sought.
    for (const auto& member : events.items) {
        if (!member.value.isArray()) return unexpectedHooks();
    }
    for (auto& member : events.items) {
        std::vector<OrderedJSON> left;
        bool touched = false;
        for (const auto& group : member.value.elements()) {
            OrderedJSON copy = group;
            GroupFate fate = filterGroup(copy, drop);
            if (fate != GroupFate::Unchanged) touched = true;
            if (fate != GroupFate::Gone) left.push_back(std::move(copy));
        }
        // Pushed once per event, so `changed` and `events` have the same length and order; the
        // loop below pairs them by index.
        changed.items.push_back({member.key, touched ? OrderedJSON::array(std::move(left)) : member.value});
    }
    // Pairs are rebuilt from scratch so that repeated event keys keep their own values; an event
    // whose last group went loses its key.
    OrderedJSON::Pairs result;
    for (std::size_t i = 0; i < changed.items.size(); ++i) {
        const auto& before = events.items[i].value;
        const auto& after = changed.items[i].value;
        // An event whose array was already empty compares equal and keeps its key; only one that
        // lost its last group falls through both branches and disappears.
        bool leftAlone = after.elements().size() == before.elements().size() && after == before;
        if (leftAlone) {
            result.items.push_back(events.items[i]);
        } else if (!after.elements().empty()) {
            result.items.push_back(changed.items[i]);
        }
    }
    OrderedJSON out = document;
    if (!out.isObject()) return out;
    if (result.items.empty())
        out.pairs().remove("hooks");
    else
        out.pairs().set("hooks", OrderedJSON::object(std::move(result)));
    return out;
}

// The views point into `text`, which must outlive them. A final line feed yields one more, empty
// line: "a\nb\n" gives "a", "b" and "". With `emptyHasNoLines` false, an empty text is one empty
// line.
std::vector<std::string_view> splitLines(std::string_view text, bool emptyHasNoLines) {
    std::vector<std::string_view> lines;
    if (text.empty() && emptyHasNoLines) return lines;
    // A carriage return and line feed together are one character of text and end no line, so a
    // CRLF file previews as one long line, as the whole file is indeed rewritten.
    std::size_t start = 0, from = 0;
    for (;;) {
        std::size_t nl = text.find('\n', from);
        if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') {
            // Only the search position moves on; `start` stays, so the line being gathered keeps
            // growing past the CRLF. "a\r\nb\nc" gives "a\r\nb" and "c".
            from = nl + 1;
            continue;
        }
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = from = nl + 1;
    }
    return lines;
}

// Shortest edit script by Myers' algorithm in linear space: the middle snake splits each problem
// in two, so memory stays proportional to the input however different the texts are. A search that
// grows past kMaxCost rounds settles for the furthest point either end has reached, which bounds
// the time at the cost of a script that may be a little longer than the shortest.
class LineDiff {
public:
    // The whole comparison runs here; afterwards the flags are ready to read. The two lists are
    // held by reference and must outlive the object.
    LineDiff(const std::vector<int>& a, const std::vector<int>& b)
        : m_a(a), m_b(b), m_removed(a.size(), false), m_inserted(b.size(), false) {
        // Diagonals run from -b.size() to a.size(), with one guard cell beyond each end. For 4 old
        // and 2 new lines they are -3 to 5, so 9 cells, and an offset of 3 maps them to indexes 0
        // to 8.
        std::size_t span = a.size() + b.size() + 3;
        m_fd.assign(span, 0);
        m_bd.assign(span, 0);
        m_offset = static_cast<long>(b.size()) + 1;
        compare(0, static_cast<long>(a.size()), 0, static_cast<long>(b.size()));
    }

    static constexpr long kMaxCost = 256;

    std::vector<bool> removed() const { return m_removed; }
    std::vector<bool> inserted() const { return m_inserted; }

private:
    long& fd(long k) { return m_fd[static_cast<std::size_t>(k + m_offset)]; }
    long& bd(long k) { return m_bd[static_cast<std::size_t>(k + m_offset)]; }

    // Marks the edits between a[xoff, xlim) and b[yoff, ylim). Equal lines at both ends are
    // trimmed first; if one side is then used up, the rest of the other is all insertions or all
    // removals. Otherwise middle() picks a point and each half is solved by itself. For a = {0, 1}
    // and b = {1, 0} that point is (1, 0): the left half removes a[0], the right half matches the
    // 1 and inserts b[1].
    void compare(long xoff, long xlim, long yoff, long ylim) {
        while (xoff < xlim && yoff < ylim && m_a[xoff] == m_b[yoff]) ++xoff, ++yoff;
        while (xoff < xlim && yoff < ylim && m_a[xlim - 1] == m_b[ylim - 1]) --xlim, --ylim;
        if (xoff == xlim) {
            for (long y = yoff; y < ylim; ++y) m_inserted[static_cast<std::size_t>(y)] = true;
            return;
        }
        if (yoff == ylim) {
            for (long x = xoff; x < xlim; ++x) m_removed[static_cast<std::size_t>(x)] = true;
            return;
        }
        auto [xmid, ymid] = middle(xoff, xlim, yoff, ylim);
        compare(xoff, xmid, yoff, ymid);
        compare(xmid, xlim, ymid, ylim);
    }

    // A point on a shortest path from (xoff, yoff) to (xlim, ylim), found where the forward and
    // the backward searches overlap. Diagonals are k = x - y.
    std::pair<long, long> middle(long xoff, long xlim, long yoff, long ylim) {
        const long dmin = xoff - ylim, dmax = xlim - yoff;
        const long fmid = xoff - yoff, bmid = xlim - ylim;
        long fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
        // Each round moves an end by one edit. If the start and end diagonals differ by an odd
        // number, the searches can first meet in a forward step, otherwise in a backward one, so
        // each loop tests for an overlap only in its own case.
        const bool odd = ((fmid - bmid) & 1) != 0;
        fd(fmid) = xoff;
        bd(bmid) = xlim;
        for (long cost = 1;; ++cost) {
            // Each round widens the range by one diagonal, or narrows it by one at the edge of the
            // box. Either way its parity flips, which suits the step of 2 below: a round reads
            // only neighbours written in the round before. The -1 is a guard that loses against
            // any real position.
            if (fmin > dmin)
                fd(--fmin - 1) = -1;
            else
                ++fmin;
            if (fmax < dmax)
                fd(++fmax + 1) = -1;
            else
                --fmax;
            for (long d = fmax; d >= fmin; d -= 2) {
                long tlo = fd(d - 1), thi = fd(d + 1);
                // Coming from d - 1 takes one more line of a, a removal; coming from d + 1 takes
                // one more line of b, an insertion, and leaves x alone. The further of the two
                // wins, then equal lines are followed at no cost.
                long x = tlo >= thi ? tlo + 1 : thi;
                long y = x - d;
                while (x < xlim && y < ylim && m_a[x] == m_b[y]) ++x, ++y;
                fd(d) = x;
                if (odd && bmin <= d && d <= bmax && bd(d) <= x) return {x, y};
            }
            if (bmin > dmin)
                bd(--bmin - 1) = LONG_MAX;
            else
                ++bmin;
            if (bmax < dmax)
                bd(++bmax + 1) = LONG_MAX;
            else
                --bmax;
            for (long d = bmax; d >= bmin; d -= 2) {
                long tlo = bd(d - 1), thi = bd(d + 1);
                // The mirror of the forward step: from d - 1 the x stays and a line of b is given
                // back, from d + 1 a line of a is.
                long x = tlo < thi ? tlo : thi - 1;
                long y = x - d;
                while (x > xoff && y > yoff && m_a[x - 1] == m_b[y - 1]) --x, --y;
                bd(d) = x;
                if (!odd && fmin <= d && d <= fmax && x <= fd(d)) return {x, y};
            }
            if (cost >= kMaxCost) return furthest(xoff, xlim, yoff, ylim, fmin, fmax, bmin, bmax);
        }
    }

    // Of the points the forward and backward searches reached, the one that went furthest.
    std::pair<long, long> furthest(long xoff, long xlim, long yoff, long ylim, long fmin, long fmax,
                                   long bmin, long bmax) {
        long fxy = -1, fx = xoff;
        for (long d = fmax; d >= fmin; d -= 2) {
            // A stored position can lie outside the box, so x and then y are pulled back to its
            // edge along the same diagonal; compare() needs a split point within its limits.
            long x = std::min(fd(d), xlim);
            long y = x - d;
            if (y > ylim) x = ylim + d, y = ylim;
            if (x + y > fxy) fxy = x + y, fx = x;
        }
        long bxy = LONG_MAX, bx = xlim;
        for (long d = bmax; d >= bmin; d -= 2) {
            long x = std::max(xoff, bd(d));
            long y = x - d;
            if (y < yoff) x = yoff + d, y = yoff;
            if (x + y < bxy) bxy = x + y, bx = x;
        }
        // Compares the distance each search covered from its own corner; on a tie the backward
        // point is taken. Since only x + y and x were kept, y is their difference.
        if ((xlim + ylim) - bxy < fxy - (xoff + yoff)) return {fx, fxy - fx};
        return {bx, bxy - bx};
    }

    const std::vector<int>& m_a;
    const std::vector<int>& m_b;
    std::vector<bool> m_removed;
    std::vector<bool> m_inserted;
    // Furthest x per diagonal, forward and backward. One pair of arrays serves all levels of the
    // recursion, because middle() has finished with them before compare() goes deeper and sets its
    // starting cells anew on each call.
    std::vector<long> m_fd;
    std::vector<long> m_bd;
    long m_offset = 0;
};

}  // namespace

// Adding goes through this table in order; the number becomes the entry's timeout. Removal does
// not consult it and looks at every event in the document.
const std::vector<HookEntries::Event>& HookEntries::events() {
    static const std::vector<Event> kEvents = {
        {"SessionStart", 10},       {"SessionEnd", 10},  {"UserPromptSubmit", 10},
        {"PreToolUse", 10},         {"PostToolUse", 10}, {"PostToolUseFailure", 10},
        {"PermissionRequest", 120}, {"Stop", 10},        {"StopFailure", 10},
    };
    return kEvents;
}

// A missing file and a blank one both give an empty object, but only the missing one has no bytes.
// ClaudeSettingsFile::write() needs that difference, as it compares the expected bytes with what
// is on disk. Valid JSON that is not an object, such as an array, is refused as Invalid.
HookEntries::Outcome<HookEntries::Document> HookEntries::read(const std::string& path) {
    auto contents = ClaudeSettingsFile::read(path);
    if (!contents) return contents.failure();
    auto& bytes = contents.value().bytes;
    if (!bytes) return Document{OrderedJSON::object(), std::nullopt};
    if (bytes->find_first_not_of(" \t\n\r") == std::string::npos)
        return Document{OrderedJSON::object(), bytes};
    auto parsed = OrderedJSON::parse(*bytes);
    if (!parsed || !parsed->isObject()) return Failure{Failure::Kind::Invalid, entryBaseName(path)};
    return Document{std::move(*parsed), bytes};
}

std::string HookEntries::relayPath(const std::string& claudeDir) {
    return claudeDir + "/velmor/velmor-hook";
}

// Builds the command as a shell word. With home "/Users/x" and folder "/Users/x/.claude" it is
// "$HOME"'/.claude/velmor/velmor-hook': the variable is expanded when the command runs, while the
// single quotes keep spaces and dollar signs in the rest literal.
std::string HookEntries::commandLine(const std::string& claudeDir, const std::string& home) {
    const std::string path = relayPath(claudeDir);
    std::string rest = path;
    std::string out;
    // The slash test keeps home "/Users/ann" from matching a folder under "/Users/anna". A home
    // that ends in a slash fails it too, and the full path is then quoted.
    if (!home.empty() && home != "/" && path.size() > home.size() + 1 &&
        path.compare(0, home.size(), home) == 0 && path[home.size()] == '/') {
        out = "\"$HOME\"";
        rest = path.substr(home.size());
    }
    out += '\'';
    for (char c : rest) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

// `alsoOurs` catches entries that lack the marker; when it is empty, only the marker counts.
bool HookEntries::isOwn(std::string_view command, std::string_view alsoOurs) {
    return contains(command, kMarker) || contains(command, alsoOurs);
}

bool HookEntries::isTirvak(std::string_view command) {
    return contains(command, kTirvakFolder) || contains(command, kTirvakName);
}

// Unlike hooksObject(), this passes over whatever has an unexpected shape and lists the rest, so
// an empty list does not prove that the hooks member is well formed.
std::vector<std::string> HookEntries::commands(const OrderedJSON& document) {
    std::vector<std::string> out;
    if (!document.isObject()) return out;
    const OrderedJSON* hooks = document.pairs().get("hooks");
    if (!hooks || !hooks->isObject()) return out;
    for (const auto& event : hooks->pairs().items) {
        if (!event.value.isArray()) continue;
        for (const auto& group : event.value.elements()) {
            if (!group.isObject()) continue;
            const OrderedJSON* entries = group.pairs().get("hooks");
            if (!entries || !entries->isArray()) continue;
            for (const auto& e : entries->elements()) {
                if (!e.isObject()) continue;
                const OrderedJSON* command = e.pairs().get("command");
                if (!command) continue;
                if (auto text = command->string()) out.push_back(std::move(*text));
            }
        }
    }
    return out;
}

// A missing hooks member is an empty set of events, but one of another type is a failure, because
// the edits would otherwise overwrite it. The pairs are returned as a copy that callers may
// change.
HookEntries::Outcome<OrderedJSON::Pairs> HookEntries::hooksObject(const OrderedJSON& document) {
    if (!document.isObject()) return OrderedJSON::Pairs{};
    const OrderedJSON* hooks = document.pairs().get("hooks");
    if (!hooks) return OrderedJSON::Pairs{};
    if (!hooks->isObject()) return unexpectedHooks();
    return hooks->pairs();
}

HookEntries::Outcome<OrderedJSON> HookEntries::adding(const OrderedJSON& document,
                                                      const std::string& claudeDir, const std::string& home) {
    const std::string command = commandLine(claudeDir, home);
    auto hooks = hooksObject(document);
    if (!hooks) return hooks.failure();
    OrderedJSON::Pairs events = std::move(hooks).value();
    // Matching is by substring, so this also finds the "--ask" entry added below, whose command
    // begins with the same text.
    auto ours = [&](std::string_view text) { return isOwn(text, command); };
    for (const Event& event : HookEntries::events()) {
        const OrderedJSON* current = events.get(event.name);
        std::vector<OrderedJSON> groups;
        if (current) {
            if (!current->isArray()) return unexpectedHooks();
            for (const auto& group : current->elements()) {
                // Groups are copied out of `events` before set() replaces the array that `current`
                // points to.
                OrderedJSON copy = group;
                if (filterGroup(copy, ours) != GroupFate::Gone) groups.push_back(std::move(copy));
            }
        }
        OrderedJSON::Pairs group;
        group.set("hooks", OrderedJSON::array({entry(command, event.timeout)}));
        groups.push_back(OrderedJSON::object(std::move(group)));
        // This event gets a second group with its own matcher, command argument and timeout, after
        // the general one.
        if (std::string_view(event.name) == "PreToolUse") {
            OrderedJSON::Pairs ask;
            ask.set("matcher", OrderedJSON::quote(kAskMatcher));
            ask.set("hooks", OrderedJSON::array({entry(command + " --ask", kAskTimeout)}));
            groups.push_back(OrderedJSON::object(std::move(ask)));
        }
        events.set(event.name, OrderedJSON::array(std::move(groups)));
    }
    OrderedJSON out = document.isObject() ? document : OrderedJSON::object();
    out.pairs().set("hooks", OrderedJSON::object(std::move(events)));
    return out;
}

HookEntries::Outcome<OrderedJSON> HookEntries::removing(const OrderedJSON& document,
                                                        std::string_view alsoOurs) {
    return removeWhere(document, [&](std::string_view text) { return isOwn(text, alsoOurs); });
}

HookEntries::Outcome<OrderedJSON> HookEntries::removingTirvak(const OrderedJSON& document) {
    return removeWhere(document, [](std::string_view text) { return isTirvak(text); });
}

// Numbers the lines, marks those removed or inserted, merges both texts into one list and cuts
// that down to the changes with `context` lines around each. For old a, b, c and new a, x, c the
// merged list is a, b removed, x added, c.
std::vector<HookEntries::DiffLine> HookEntries::diff(std::string_view oldText, std::string_view newText,
                                                     std::size_t context) {
    // An empty old text has no lines, so a new file previews as additions only. An empty new text
    // still counts as one empty line.
    const auto oldLines = splitLines(oldText, true);
    const auto newLines = splitLines(newText, false);

    // Lines become small integers so the search compares numbers, not strings.
    std::unordered_map<std::string_view, int> ids;
    auto idOf = [&](std::string_view line) {
        // Passing the current size as the value gives ids 0, 1, 2 and so on without gaps, which
        // lets them index the count tables below.
        auto [it, fresh] = ids.try_emplace(line, static_cast<int>(ids.size()));
        return it->second;
    };
    std::vector<int> a, b;
    a.reserve(oldLines.size());
    b.reserve(newLines.size());
    for (auto line : oldLines) a.push_back(idOf(line));
    for (auto line : newLines) b.push_back(idOf(line));

    // A line with no equal in the other text is removed or added whatever the script: leaving
    // such lines out of the search keeps it exact and makes texts with little in common cheap.
    std::vector<int> inA(ids.size(), 0), inB(ids.size(), 0);
    for (int id : a) ++inA[static_cast<std::size_t>(id)];
    for (int id : b) ++inB[static_cast<std::size_t>(id)];
    // Everything starts as changed; only lines found in both texts go to the search, and its
    // verdict is copied back through whereA and whereB, which hold their original positions.
    std::vector<bool> removed(a.size(), true), inserted(b.size(), true);
    std::vector<int> keptA, keptB;
    std::vector<std::size_t> whereA, whereB;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (inB[static_cast<std::size_t>(a[i])] == 0) continue;
        keptA.push_back(a[i]);
        whereA.push_back(i);
    }
    for (std::size_t j = 0; j < b.size(); ++j) {
        if (inA[static_cast<std::size_t>(b[j])] == 0) continue;
        keptB.push_back(b[j]);
        whereB.push_back(j);
    }
    {
        LineDiff edits(keptA, keptB);
        const auto keptRemoved = edits.removed();
        const auto keptInserted = edits.inserted();
        for (std::size_t i = 0; i < whereA.size(); ++i) removed[whereA[i]] = keptRemoved[i];
        for (std::size_t j = 0; j < whereB.size(); ++j) inserted[whereB[j]] = keptInserted[j];
    }

    std::vector<DiffLine> merged;
    merged.reserve(oldLines.size() + newLines.size());
    std::size_t i = 0, j = 0;
    while (i < oldLines.size() || j < newLines.size()) {
        // Removals are emitted before additions at the same place, so a replaced line shows its
        // old form first.
        while (i < oldLines.size() && removed[i]) {
            merged.push_back({0, DiffLine::Kind::Removed, std::string(oldLines[i])});
            ++i;
        }
        if (j < newLines.size() && inserted[j]) {
            merged.push_back({0, DiffLine::Kind::Added, std::string(newLines[j])});
            ++j;
            continue;
        }
        // Neither line is marked here, so the two are equal and both indexes advance together.
        if (j < newLines.size()) {
            merged.push_back({0, DiffLine::Kind::Same, std::string(newLines[j])});
            ++i;
            ++j;
            continue;
        }
        // Only unremoved old lines can remain here, which a correct edit script never leaves.
        if (i < oldLines.size()) {
            merged.push_back({0, DiffLine::Kind::Removed, std::string(oldLines[i])});
            ++i;
        }
    }

    std::vector<bool> shown(merged.size(), false);
    for (std::size_t k = 0; k < merged.size(); ++k) {
        if (merged[k].kind == DiffLine::Kind::Same) continue;
        // Guards against wrapping below zero, as the indexes are unsigned.
        std::size_t from = k >= context ? k - context : 0;
        std::size_t to = std::min(merged.size() - 1, k + context);
        for (std::size_t p = from; p <= to; ++p) shown[p] = true;
    }

    std::vector<DiffLine> out;
    for (std::size_t k = 0; k < merged.size();) {
        if (shown[k]) {
            DiffLine line = std::move(merged[k]);
            // The id is the position in the output, gaps included; the zeros given during merging
            // were placeholders.
            line.id = static_cast<int>(out.size());
            out.push_back(std::move(line));
            ++k;
            continue;
        }
        while (k < merged.size() && !shown[k]) ++k;
        // A hidden run of any length becomes one gap line. Of ten lines with a change at index 5
        // and a context of 2, indexes 3 to 7 are shown with a gap on each side. Two equal texts
        // come out as a single gap.
        out.push_back({static_cast<int>(out.size()), DiffLine::Kind::Gap, kGapText});
    }
    return out;
}

}  // namespace velmor
