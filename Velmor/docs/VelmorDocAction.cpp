/*
 * Decides from a file's path and text which action box it gets. load() reads the file and passes
 * it to of(), which checks the name first, then the read-back section for a report or the front
 * matter for a decision. When of() gives none, whyNone() goes through the same conditions again to
 * word the log line, so a changed condition has to be changed in both. pathForTask() goes the
 * other way, from a task name to a file.
 */
#include "Velmor/docs/VelmorDocAction.h"

#include <chrono>
#include <vector>

#include "Velmor/core/AppLog.h"
#include "Velmor/docs/VelmorFrontMatter.h"
#include "Velmor/docs/VelmorMarkdown.h"
#include "shared/time/WireDate.h"

namespace velmor {

namespace {

struct Name {
    std::string folder;
    std::string id;
};

// Empty pieces are dropped, so "/reports//0042-x.md" gives the same two pieces as
// "reports/0042-x.md". The pieces are views into the path and last only as long as it does.
std::vector<std::string_view> pieces(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) out.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// Looks at the first four characters only; callers check what follows.
bool digits4(std::string_view s) {
    if (s.size() < 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// Folder and id of "folder/NNNN-….md", or none.
std::optional<Name> nameOf(std::string_view path) {
    const std::vector<std::string_view> p = pieces(path);
    if (p.size() != 2) return std::nullopt;
    const std::string_view file = p[1];
    // The size test must come before file[4]. "0042-x.md" passes with the id "0042", while
    // "00421-x.md" fails because its fifth character is a digit.
    if (!digits4(file) || file.size() < 5 || file[4] != '-') return std::nullopt;
    if (file.size() < 3 || file.substr(file.size() - 3) != ".md") return std::nullopt;
    return Name{std::string(p[0]), std::string(file.substr(0, 4))};
}

// Reads only the first ten characters, so a time after the date is ignored: "2030-01-05T10:00" is
// 5 January 2030.
std::optional<std::chrono::year_month_day> ymd(std::string_view s) {
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    int v[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8};
    const std::size_t lengths[3] = {4, 2, 2};
    for (int k = 0; k < 3; ++k) {
        for (std::size_t i = starts[k]; i < starts[k] + lengths[k]; ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            v[k] = v[k] * 10 + (s[i] - '0');
        }
    }
    const std::chrono::year_month_day d{std::chrono::year(v[0]),
                                        std::chrono::month(static_cast<unsigned>(v[1])),
                                        std::chrono::day(static_cast<unsigned>(v[2]))};
    // Digits in the right places can still name no day, such as "2030-02-30".
    if (!d.ok()) return std::nullopt;
    return d;
}

std::string trimmedLines(std::string_view s) {
    const std::size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    const std::size_t b = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(a, b - a + 1));
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The collected body of the first read-back section, or none when no such heading exists.
std::optional<std::string> section(std::string_view text) {
    std::string normal(text);
    // Makes each "\r\n" and each lone "\r" one "\n". After either step `at` stands on a "\n", so
    // the next search moves on.
    for (std::size_t at = normal.find('\r'); at != std::string::npos; at = normal.find('\r', at)) {
        if (at + 1 < normal.size() && normal[at + 1] == '\n') {
            normal.erase(at, 1);
        } else {
            normal[at] = '\n';
        }
    }
    // The lines are views into `normal`, which must not change from here on.
    std::vector<std::string_view> lines;
    std::string_view rest = normal;
    while (true) {
        const std::size_t nl = rest.find('\n');
        lines.push_back(rest.substr(0, nl));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    bool inside = false;
    std::string body;
    bool first = true;
    for (std::string_view line : lines) {
        const std::string_view t = VelmorMarkdown::trimmed(line);
        // One heading rule for the read-back section: "# " and "## " lines only.
        const bool h1 = t.substr(0, 2) == "# ";
        const bool h2 = t.substr(0, 3) == "## ";
        if (!inside) {
            if (h2) {
                // The space in "## " ensures that the search finds a position.
                std::string_view heading = t.substr(t.find_first_not_of('#'));
                const std::string title = lower(VelmorMarkdown::trimmed(heading));
                // Only the start of the title counts, in either case, so "## Read-Back, second
                // round" opens the section too.
                if (title.rfind("read-back", 0) == 0 || title.rfind("read back", 0) == 0) inside = true;
            }
            continue;
        }
        // A "### " heading is not a stop and stays part of the body.
        if (h1 || h2) break;
        if (!first) body += '\n';
        body += line;
        first = false;
    }
    // None means no heading was found; a heading with a blank body gives an empty string.
    // readBack() treats both as not filled in.
    if (!inside) return std::nullopt;
    return trimmedLines(body);
}

}  // namespace

std::string VelmorDocAction::readBackText(std::string_view text) {
    return section(text).value_or("");
}

bool VelmorDocAction::readBack(std::string_view text) {
    const std::optional<std::string> body = section(text);
    return body && !body->empty();
}

std::optional<int> VelmorDocAction::daysTo(const std::optional<std::string>& date, std::string_view today) {
    if (!date) return std::nullopt;
    const auto to = ymd(*date);
    const auto from = ymd(today);
    if (!to || !from) return std::nullopt;
    // Counting whole calendar days keeps clock changes out of the result. A date before today
    // gives a negative number.
    return static_cast<int>((std::chrono::sys_days(*to) - std::chrono::sys_days(*from)).count());
}

std::optional<VelmorDocAction> VelmorDocAction::of(std::string_view path, std::string_view text,
                                                   std::string_view today) {
    const std::optional<Name> name = nameOf(path);
    if (!name) return std::nullopt;
    // A numbered report gets its box whatever its text says. The words are set only when the
    // section is filled, so a box without words is one still to be answered.
    if (name->folder == "reports") {
        VelmorDocAction a{Kind::ReadBack, name->id, std::nullopt, 0};
        if (readBack(text)) a.words = readBackText(text);
        return a;
    }
    if (name->folder != "decisions") return std::nullopt;
    const std::optional<VelmorFrontMatter> fm = VelmorFrontMatter::read(text);
    const std::optional<std::string> status = fm ? fm->value("status") : std::nullopt;
    if (status == "proposed") return VelmorDocAction{Kind::Decide, name->id, std::nullopt, 0};
    if (status == "accepted") {
        // fm is present here, since the status was read from it.
        const std::optional<int> days = daysTo(fm->value("revisit"), today);
        // Only the upper end is limited: 7 days ahead still gives a box and 8 does not, while an
        // overdue decision, say at -3, keeps its box. A missing or unreadable date gives none.
        if (!days || *days > kRevisitWindow) return std::nullopt;
        return VelmorDocAction{Kind::Revisit, name->id, std::nullopt, *days};
    }
    return std::nullopt;
}

// Meant for a path and text that of() has just turned down; it does not check whether a box
// exists.
std::string VelmorDocAction::whyNone(std::string_view path, std::string_view text) {
    if (pieces(path).size() != 2) return "not a top-level file of reports/ or decisions/";
    const std::optional<Name> name = nameOf(path);
    if (!name) return "name is not NNNN-*.md";
    if (name->folder != "decisions") return "not a report or a decision";
    const std::optional<VelmorFrontMatter> fm = VelmorFrontMatter::read(text);
    const std::optional<std::string> status = fm ? fm->value("status") : std::nullopt;
    if (status == "accepted") {
        return "accepted, revisit " + fm->value("revisit").value_or("missing") + " is more than " +
               std::to_string(kRevisitWindow) + " days away";
    }
    return "status is " + status.value_or("missing") + ", not proposed or accepted";
}

std::optional<VelmorDocAction> VelmorDocAction::load(const std::string& path, const Reader& read,
                                                     const std::function<void(const std::string&)>& log) {
    // Every way of ending without a box goes through here, to the caller's log if there is one and
    // else to the app log.
    const auto say = [&](const std::string& why) {
        const std::string line = "Velmor action box: none for " + loggedPath(path) + ": " + why;
        if (log) {
            log(line);
        } else {
            appendAppLog(line);
        }
    };
    if (!read) {
        say("no velmor folder");
        return std::nullopt;
    }
    const std::optional<std::string> text = read(path);
    if (!text) {
        say("cannot read");
        return std::nullopt;
    }
    const std::string today = wire::dayKey(std::chrono::system_clock::now());
    std::optional<VelmorDocAction> action = of(path, *text, today);
    if (!action) say(whyNone(path, *text));
    return action;
}

std::string VelmorDocAction::inDays(int days) {
    if (days == 0) return "today";
    const int n = days < 0 ? -days : days;
    const std::string count = std::to_string(n) + (n == 1 ? " day" : " days");
    return days < 0 ? "overdue " + count : "in " + count;
}

std::optional<std::string> VelmorDocAction::pathForTask(
    std::string_view task, const std::function<std::vector<std::string>(const std::string&)>& list) {
    std::string folder;
    std::string_view rest;
    if (task.rfind("brief-", 0) == 0) {
        folder = "reports";
        rest = task.substr(6);
    } else if (task.rfind("decision-", 0) == 0) {
        folder = "decisions";
        rest = task.substr(9);
    } else {
        return std::nullopt;
    }
    // Only the four digits after the task's prefix are read, so "brief-0042-again" finds the same
    // file as "brief-0042".
    if (!digits4(rest) || !list) return std::nullopt;
    // The hyphen belongs to the prefix, so "0042-" cannot match "00421-x.md". If several names
    // match, the first in the order of the list wins.
    const std::string prefix = std::string(rest.substr(0, 4)) + "-";
    for (const std::string& name : list(folder)) {
        if (name.rfind(prefix, 0) == 0 && name.size() > 3 && name.substr(name.size() - 3) == ".md") {
            return folder + "/" + name;
        }
    }
    return std::nullopt;
}

}  // namespace velmor
