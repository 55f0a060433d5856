/*
 * Edits the text of a manual line by line: one function replaces or appends a "## " section, the
 * other renews its "updated: " lines. Both split the text at line feeds and join it again, and
 * both return a new string, leaving the reading and writing of files to the caller.
 */
#include "Velmor/docs/VelmorManual.h"

#include <vector>

namespace velmor {

namespace {

// Text that ends in a line feed yields a last empty line, so joining with line feeds gives back
// the same text. Carriage returns stay on their lines.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        out.emplace_back(
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

std::string_view bare(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Body lines as they go into the file: none may begin a section of its own.
std::vector<std::string> bodyLines(std::string_view body) {
    std::vector<std::string> out = linesOf(body);
    for (std::string& line : out) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A backslash goes in front, since fill would later take such a line for the end of the
        // section. "### " lines do not match and stay as they are.
        if (line.rfind("## ", 0) == 0 || line == "##") line.insert(0, "\\");
    }
    return out;
}

}  // namespace

// A blank body leaves the manual unchanged. Otherwise the first section with exactly this heading
// gets the new body, or a new section is added at the end. With body "new", "## A", "old", "## B"
// becomes "## A", blank, "new", blank, "## B".
std::string VelmorManual::fill(std::string_view manual, std::string_view section, std::string_view body) {
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::string(manual);
    // One CRLF anywhere makes the whole result CRLF when a section is replaced.
    const bool crlf = manual.find("\r\n") != std::string_view::npos;
    const std::string eol = crlf ? "\r\n" : "\n";
    const std::string heading = "## " + std::string(section);
    std::vector<std::string> lines = linesOf(manual);
    const std::vector<std::string> fresh = bodyLines(body);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (bare(lines[i]) != heading) continue;
        std::size_t end = i + 1;
        while (end < lines.size() && bare(lines[end]).rfind("## ", 0) != 0) ++end;
        std::vector<std::string> replaced(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        replaced.emplace_back();
        replaced.insert(replaced.end(), fresh.begin(), fresh.end());
        // This empty line parts the body from the next heading; when the section is the last one,
        // it gives the text its final line end.
        replaced.emplace_back();
        replaced.insert(replaced.end(), lines.begin() + static_cast<std::ptrdiff_t>(end), lines.end());
        std::string out;
        for (std::size_t k = 0; k < replaced.size(); ++k) {
            if (k) out += '\n';
            out += bare(replaced[k]);
            // Lines keep the manual's own line end.
            if (crlf && k + 1 < replaced.size()) out += '\r';
        }
        return out;
    }
    std::string out(manual);
    // An unfinished last line is closed first, or the blank line before the heading would be lost.
    if (!out.empty() && out.back() != '\n') out += eol;
    out += eol + heading + eol + eol;
    for (std::size_t k = 0; k < fresh.size(); ++k) {
        if (k) out += eol;
        out += fresh[k];
    }
    out += eol;
    return out;
}

std::string VelmorManual::dated(std::string_view manual, std::string_view today) {
    std::vector<std::string> lines = linesOf(manual);
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string& line = lines[k];
        // Applies to each line with this prefix, wherever it stands. Without one, the text comes
        // back unchanged.
        if (line.rfind("updated: ", 0) == 0) {
            // The carriage return is part of the line being overwritten, so it has to be noted
            // before and put back.
            const bool cr = !line.empty() && line.back() == '\r';
            line = "updated: " + std::string(today) + (cr ? "\r" : "");
        }
        if (k) out += '\n';
        out += line;
    }
    return out;
}

}  // namespace velmor
