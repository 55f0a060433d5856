/*
 * Turns the end of a run into a status number and a sentence for the user. statusOf() uses the
 * process's exit when it is known and otherwise works the status out from the runner's prefixed
 * lines. note() goes through status, runner lines, result word and error text in that order, and
 * the first that fits gives the sentence. Text from the runner passes through shown(), which
 * strips control characters and limits length. The work is done in QString, so cuts do not split
 * UTF-8 sequences.
 */
#include "Velmor/runner/VelmorRunnerEnding.h"

#include <QRegularExpression>
#include <QString>
#include <QTextBoundaryFinder>
#include <nlohmann/json.hpp>

namespace velmor {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
std::string toUtf8(const QString& text) {
    return text.toStdString();
}

}  // namespace

std::string trimmedText(std::string_view text) {
    return toUtf8(fromUtf8(text).trimmed());
}

// Raises the first grapheme, so a letter followed by a combining accent is treated as one, and
// leaves the rest as it is.
std::string upperFirst(std::string_view text) {
    QString q = fromUtf8(text);
    if (q.isEmpty()) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, q);
    qsizetype end = finder.toNextBoundary();
    if (end <= 0) end = 1;
    return toUtf8(q.left(end).toUpper() + q.mid(end));
}

// Searches from the end, so the latest line with the word wins. The space in the prefix keeps
// "RESULT" from matching a longer word such as "RESULTS".
std::optional<std::string> VelmorRunnerEnding::line(std::string_view word) const {
    std::string prefix = std::string(kPrefix) + std::string(word) + " ";
    for (auto it = runnerLines.rbegin(); it != runnerLines.rend(); ++it) {
        if (startsWith(*it, prefix)) return it->substr(prefix.size());
    }
    return std::nullopt;
}

std::optional<std::string> VelmorRunnerEnding::resultStatus() const {
    auto result = line("RESULT");
    if (!result) return std::nullopt;
    auto object = nlohmann::json::parse(*result, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    auto found = object.find("status");
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::int32_t VelmorRunnerEnding::statusOf(const std::optional<Exit>& exit,
                                          const std::vector<std::string>& lines) {
    if (exit) {
        switch (exit->kind) {
            case Exit::Kind::Exited:
                return exit->code;
            case Exit::Kind::Signalled:
                // The shell's convention: SIGTERM (15) becomes 143 and SIGKILL (9) becomes 137,
                // two of the numbers note() reports as "Stopped."
                return 128 + exit->code;
            case Exit::Kind::NotStarted:
                return 127;
        }
    }
    const std::string result = std::string(kPrefix) + "RESULT ";
    // Only the last RESULT line is consulted. The break leaves the loop even when its JSON is
    // unusable, so an earlier result cannot stand in for it.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!startsWith(*it, result)) continue;
        auto object = nlohmann::json::parse(it->substr(result.size()), nullptr, false);
        if (object.is_object()) {
            auto code = object.find("exit");
            if (code != object.end() && code->is_number()) {
                auto value = static_cast<std::int64_t>(code->get<double>());
                // A zero is not taken as success when the process's exit is unknown. The search
                // goes on, and the status becomes 3, 5 or 1.
                if (value != 0) return static_cast<std::int32_t>(value);
            }
        }
        break;
    }
    // Read in place: a joined prefix, built per line, cost an allocation each and made g++ 12 warn.
    const auto said = [](std::string_view line, std::string_view word) {
        return startsWith(line, kPrefix) && startsWith(line.substr(kPrefix.size()), word);
    };
    // All lines are searched for REFUSED before any is tested for SKIPPED, so a run with both gets
    // 3 whatever their order.
    for (const auto& l : lines) {
        if (said(l, "REFUSED ")) return 3;
    }
    for (const auto& l : lines) {
        if (said(l, "SKIPPED ")) return 5;
    }
    return 1;
}

// Returns the last run of digits: "a 12 b 345" gives 345. The added space closes a run that
// reaches the end of the text. Decimal digits of other scripts are converted to ASCII ones.
std::optional<std::int32_t> VelmorRunnerEnding::lastNumber(std::string_view text) {
    const QString q = fromUtf8(text) + QLatin1Char(' ');
    QString run;
    QString last;
    const auto ucs = q.toUcs4();
    for (char32_t c : ucs) {
        int digit = QChar::digitValue(c);
        if (digit >= 0 && digit <= 9) {
            run.append(QChar(u'0' + digit));
        } else {
            if (!run.isEmpty()) last = run;
            run.clear();
        }
    }
    // Nine digits, at most 999999999, fit in 32 bits, while ten may not. Leading zeros count
    // towards the nine.
    if (last.isEmpty() || last.size() > 9) return std::nullopt;
    return static_cast<std::int32_t>(last.toLongLong());
}

// Drops control and format characters, which include line breaks, tabs and zero-width joiners,
// with nothing put in their place: "a", newline, "b" becomes "ab". Working on whole code points
// keeps surrogate pairs together.
std::string VelmorRunnerEnding::clean(std::string_view text) {
    const auto ucs = fromUtf8(text).toUcs4();
    QString kept;
    for (char32_t c : ucs) {
        auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format) continue;
        kept.append(QString::fromUcs4(&c, 1));
    }
    return toUtf8(kept.trimmed());
}

// Counts graphemes, not bytes. A text of 200 stays whole, while one of 201 or more keeps its first
// 199 plus an ellipsis, 200 in all. The loop stops at 201, so a very long text is not walked to
// its end.
std::string VelmorRunnerEnding::shown(std::string_view text) {
    QString q = fromUtf8(clean(text));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, q);
    int count = 0;
    qsizetype cut199 = -1;
    while (finder.toNextBoundary() != -1) {
        ++count;
        if (count == 199) cut199 = finder.position();
        if (count > 200) break;
    }
    if (count > 200) q = q.left(cut199) + QString(QChar(0x2026));
    return toUtf8(q);
}

std::string VelmorRunnerEnding::errorWords(std::string_view word) {
    if (word.empty()) return "It ended with an error, and did not say why. Try again.";
    if (word == "error_max_budget_usd") {
        return "It stopped at this run's spending cap. You can raise the caps in Settings, Budget.";
    }
    if (word == "error_max_turns")
        return "It stopped after too many steps. Try again, or ask for something smaller.";
    if (word == "error_during_execution") return "Claude Code hit an error while it worked. Try again.";
    // A bare "exit 1" tells the user nothing, so it gets the fixed silent-stop sentence.
    static const QRegularExpression exitPattern(QStringLiteral("^exit -?\\d+$"));
    const QString q = fromUtf8(word);
    if (exitPattern.match(q).hasMatch()) return kSilentStop;
    // Words with one of these openings are taken as a sentence already and gain a full stop only
    // if they end in neither "." nor an ellipsis. Other words are quoted after a lead-in.
    for (const char* lead : {"Claude Code", "Codex", "Your ", "This Claude Code", "Velmor"}) {
        if (startsWith(word, lead)) {
            if (q.endsWith(u'.') || q.endsWith(QChar(0x2026))) return std::string(word);
            return std::string(word) + ".";
        }
    }
    return "It ended with an error: " + std::string(word) + ".";
}

// nullopt means there is nothing to tell. The order matters: a stop or time limit is reported
// ahead of any line the runner printed, and a skip ahead of a refusal.
std::optional<std::string> VelmorRunnerEnding::note() const {
    if (status == 124) return "Stopped: it ran past its time limit.";
    if (status == 130 || status == 137 || status == 143) return "Stopped.";
    const auto result = resultStatus();
    // Status 0 alone does not silence the note: a result such as "error: exit 1" still goes on to
    // the cases below.
    if (status == 0 && (!result || *result == "ok" || startsWith(*result, "no model"))) return std::nullopt;
    if (auto skipped = line("SKIPPED")) {
        std::string_view text = *skipped;
        if (startsWith(text, "budget: ")) text.remove_prefix(8);
        return "Not started: the AI budget is used up (" + shown(text) +
               "). You can raise it in Settings, Budget.";
    }
    if (status == 5) return "Not started: the AI budget is used up. You can raise it in Settings, Budget.";
    if (auto refused = line("REFUSED")) return "Refused: " + upperFirst(shown(*refused));
    if (status == 127) return kNotStarted;
    if (result && startsWith(*result, "error")) {
        // Cuts "error" (5 characters) and then the colons and spaces around the rest, so "error:
        // exit 1" reaches errorWords() as "exit 1", and a plain "error" as an empty word.
        QString rest = fromUtf8(std::string_view(*result).substr(5));
        while (!rest.isEmpty() && (rest.front() == u':' || rest.front() == u' ')) rest.remove(0, 1);
        while (!rest.isEmpty() && (rest.back() == u':' || rest.back() == u' ')) rest.chop(1);
        return errorWords(shown(toUtf8(rest)));
    }
    std::string lastPiece;
    // Each non-blank line overwrites the one before, which leaves the last in lastPiece.
    for (const QString& piece : fromUtf8(errorText).split(u'\n', Qt::SkipEmptyParts)) {
        QString t = piece;
        while (!t.isEmpty() && t.front().isSpace() && t.front() != u'\r') t.remove(0, 1);
        while (!t.isEmpty() && t.back().isSpace() && t.back() != u'\r') t.chop(1);
        if (!t.isEmpty()) lastPiece = toUtf8(t);
    }
    // A last line that opens with a brace looks like JSON rather than a message, so it is not
    // shown.
    if (lastPiece.empty() || lastPiece.front() == '{') return kSilentStop;
    std::string_view piece = lastPiece;
    if (startsWith(piece, kPrefix)) piece.remove_prefix(kPrefix.size());
    QString first200 = fromUtf8(piece).left(200);
    return "It stopped before it finished: " + upperFirst(shown(toUtf8(first200)));
}

}  // namespace velmor
