/*
 * Runs one voice session at a time, from a button press to text in a field. begin moves to Asking,
 * askAndStart finds a recogniser on a later turn of the event loop, and start opens the microphone
 * and moves to Listening. Audio and results arrive on other threads and are queued to this
 * object's thread with the number of their session, and a stale number is dropped. end stops the
 * audio but leaves time for a last result, and finish then clears the session and may send the
 * draft. The clock in Deps must be set before a session can start.
 */
#include "Velmor/chat/VelmorVoice.h"

#include <QLocale>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/core/AppLog.h"
#include "platform/audio/AudioCapture.h"
#include "platform/speech/SpeechRecognizer.h"

namespace velmor {

VelmorVoice::VelmorVoice(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

VelmorVoice::~VelmorVoice() {
    *m_alive = false;
    // Neither the capture's thread nor the recogniser's may reach this object once it goes.
    stopEngine();
    if (m_task) m_task->cancel();
}

void VelmorVoice::log(const std::string& line) const {
    if (m_deps.log)
        m_deps.log(line);
    else
        appendAppLog(line);
}

// Leaving out the sentence clears the one from an earlier failure, so a reason is kept only with
// the phase it was given for.
void VelmorVoice::setPhase(Phase phase, std::string sentence) {
    m_phase = phase;
    m_sentence = std::move(sentence);
    emit changed();
}

// Maps -50 dB to 0 and -10 dB to 1, then moves part of the way there, faster up than down.
// Loudness 0.01 is -40 dB, so the target is 0.25: level 0 rises to 0.125, while level 1 falls to
// 0.85. The floor of 0.00001 keeps silence away from log10(0).
double VelmorVoice::nextLevel(double level, double loudness) {
    const double target = std::clamp((20 * std::log10(std::max(loudness, 0.00001)) + 50) / 40, 0.0, 1.0);
    return level + (target - level) * (target > level ? 0.5 : 0.2);
}

double VelmorVoice::loudness(const float* interleaved, int frames, int channels) {
    if (!interleaved || frames <= 0 || channels <= 0) return 0;
    double sum = 0;
    for (int f = 0; f < frames; ++f) {
        // Stepping by the channel count reads the first sample of each frame, so other channels do
        // not count. One channel with 0.5 and -0.5 gives 0.5.
        const double v = interleaved[static_cast<std::size_t>(f) * channels];
        sum += v * v;
    }
    return std::sqrt(sum / frames);
}

std::variant<std::shared_ptr<SpeechRecognizer>, std::string> VelmorVoice::onDeviceRecognizer(
    const std::function<std::shared_ptr<SpeechRecognizer>(const std::string&)>& make,
    const std::string& locale) {
    if (make) {
        // An English recogniser stands in when the locale has none. If both fail, the sentence
        // still names the locale first asked for.
        if (auto r = make(locale)) return r;
        if (auto r = make("en-US")) return r;
    }
    return noModelSentence(locale);
}

std::string VelmorVoice::noModelSentence(const std::string& locale) {
    // "C", "POSIX" and "C.UTF-8" name no language: the recogniser then listens for English.
    const std::string tag = locale.substr(0, locale.find_first_of(".@"));
    std::string language = "English";
    bool english = true;
    if (!tag.empty() && tag != "C" && tag != "POSIX") {
        const QLocale read(QString::fromStdString(tag));
        if (read.language() == QLocale::C || read.language() == QLocale::AnyLanguage) {
            language = "your language";
            english = false;
        } else if (read.language() != QLocale::English) {
            language = QLocale::languageToString(read.language()).toStdString();
            english = false;
        }
    }
    return "Speech recognition does not support " + language + " on this computer. Install the package " +
           kEnglishModel + (english ? "" : " to speak English instead") +
           ", then try again. Typing still works.";
}

void VelmorVoice::begin(std::optional<Target> target) {
    // A second press during a session is ignored, but Unavailable lets through a new try.
    if (m_phase == Phase::Asking || m_phase == Phase::Listening) return;
    m_released = false;
    m_sendOnStop = false;
    m_heard.clear();
    m_target = std::move(target);
    m_targetKey = m_target ? std::optional(m_target->key) : std::nullopt;
    // The field's text is taken once, here, because heardWords puts every later result after this
    // same text.
    m_prefix = m_target ? (m_target->get ? m_target->get() : std::string())
                        : (m_deps.composer ? m_deps.composer->draft() : std::string());
    setPhase(Phase::Asking);
    // The checks run on the next turn of the main loop, so begin returns at once and a release
    // that comes first is seen.
    QTimer::singleShot(0, this, &VelmorVoice::askAndStart);
}

void VelmorVoice::askAndStart() {
    if (m_phase != Phase::Asking) return;
    // This system asks no permission for speech recognition or the microphone: that step passes at
    // once, and the island never steps aside for it.
    const std::string locale = m_deps.locale ? m_deps.locale() : std::string("en_US");
    // The recogniser is kept under the locale asked for, even when the English one was found, so
    // the same locale does not search again.
    if (!m_recognizer || m_recognizerLocale != locale) {
        m_recognizer.reset();
        auto found = onDeviceRecognizer(m_deps.recognizer, locale);
        if (auto* why = std::get_if<std::string>(&found)) {
            log("Velmor voice: refused, " + *why);
            return setPhase(Phase::Unavailable, *why);
        }
        m_recognizer = std::get<std::shared_ptr<SpeechRecognizer>>(std::move(found));
        m_recognizerLocale = locale;
    }
    // A release during Asking only sets the flag, so the session ends here before the microphone
    // is opened.
    if (m_released) return setPhase(Phase::Idle);
    start(m_recognizer);
}

void VelmorVoice::start(std::shared_ptr<SpeechRecognizer> recognizer) {
    m_request = recognizer->makeRequest();
    m_engine = m_deps.capture ? m_deps.capture() : nullptr;
    const AudioFormat format = m_engine ? m_engine->inputFormat() : AudioFormat{};
    // A default AudioFormat must report no channels, since this test also catches a missing engine
    // before it is used below.
    if (format.channels <= 0) {
        m_engine.reset();
        m_request.reset();
        return setPhase(Phase::Unavailable, kNoMicrophone);
    }
    // Both start and finish raise the number, so callbacks holding an older one no longer match.
    const std::uint64_t session = ++m_session;
    // The tap holds its own reference, so the request outlives the reset of m_request while a
    // buffer is still being handed over.
    std::shared_ptr<SpeechRequest> request = m_request;
    // On the capture's thread: the buffer goes to the recogniser, and one number to this thread.
    m_engine->installTap(kTapFrames, [this, request, session](const AudioBuffer& buffer) {
        request->append(buffer);
        const double loud = loudness(buffer.samples, buffer.frames, buffer.channels);
        QMetaObject::invokeMethod(
            this,
            [this, session, loud] {
                // Checked on this object's thread when the queued call runs, as the session may
                // have ended since the buffer came.
                if (session != m_session || m_phase != Phase::Listening) return;
                m_level = nextLevel(m_level, loud);
                emit levelChanged();
            },
            Qt::QueuedConnection);
    });
    if (auto error = m_engine->start()) {
        m_engine->removeTap();
        m_engine.reset();
        m_request.reset();
        return setPhase(Phase::Unavailable, kCouldNotStart + *error);
    }
    m_started = m_deps.clock->now();
    setPhase(Phase::Listening);
    log("Velmor voice: listening, on device (" + recognizer->localeIdentifier() +
        "), requiresOnDeviceRecognition=true");
    // On the recogniser's thread: the result is handed over as it is.
    m_task = recognizer->recognize(m_request, [this, session](const SpeechResult& r) {
        QMetaObject::invokeMethod(
            this, [this, session, r] { result(session, r); }, Qt::QueuedConnection);
    });
}

// Text is written before finish runs, so the last words are in the draft when it is sent. A final
// result ends the session even while the button is held; an error that is not final ends it only
// after release.
void VelmorVoice::result(std::uint64_t session, const SpeechResult& r) {
    // A result posted before its session finished comes too late.
    if (session != m_session) return;
    if (r.text) heardWords(*r.text);
    if (r.error) log("Velmor voice: recognition stopped, " + *r.error);
    if (r.final)
        finish();
    else if (r.error && m_released)
        finish();
}

// Each result replaces the words of the one before. With the prefix " Say " the results "hello"
// and "hello there" give "Say hello" and then "Say hello there".
void VelmorVoice::heardWords(const std::string& words) {
    m_heard = words;
    const auto b = m_prefix.find_first_not_of(" \t\r\n");
    const std::string prefix = b == std::string::npos
                                   ? std::string()
                                   : m_prefix.substr(b, m_prefix.find_last_not_of(" \t\r\n") - b + 1);
    const std::string field = prefix.empty() ? words : prefix + " " + words;
    if (m_target) {
        if (m_target->set) m_target->set(field);
    } else if (m_deps.composer) {
        m_deps.composer->setDraft(field);
    }
    emit changed();
}

// While Listening, the phase stays as it is after release, so a late result is still accepted. The
// session finishes on the final result or after kFinishAfterRelease, whichever comes first.
void VelmorVoice::end(bool send) {
    m_released = true;
    m_sendOnStop = send;
    if (m_phase != Phase::Listening) return;
    if (m_request) m_request->endAudio();
    stopEngine();
    // The session is named by its number, not its start time: two sessions begun within one tick of
    // the clock must not be taken for one.
    const std::uint64_t session = m_session;
    // Expires together with this object, so the delayed call must test it before it reads any
    // member.
    std::weak_ptr<bool> alive = m_alive;
    m_deps.clock->callAfter(kFinishAfterRelease, [this, alive, session] {
        // A session that already finished, or a newer one, is not finished here.
        if (alive.expired() || m_session != session) return;
        finish();
    });
}

// Does nothing without an engine, so end, finish and the destructor can each call it.
void VelmorVoice::stopEngine() {
    if (!m_engine) return;
    m_engine->removeTap();
    m_engine->stop();
    m_engine.reset();
}

void VelmorVoice::finish() {
    if (!m_started && m_phase != Phase::Listening) return;
    stopEngine();
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
    m_request.reset();
    // From here on, queued levels and results of this session, and its release timer, no longer
    // match.
    ++m_session;
    const double length = m_started ? m_deps.clock->now() - *m_started : 0;
    m_started.reset();
    m_level = 0;
    // Set directly and not through setPhase, so that changed goes out once, after the target is
    // cleared too.
    m_phase = Phase::Idle;
    m_sentence.clear();
    std::istringstream in(m_heard);
    std::size_t words = 0;
    for (std::string w; in >> w;) ++words;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", length);
    log("Velmor voice: heard " + std::to_string(words) + " word(s) in " + seconds + " s" +
        (m_sendOnStop ? ", sent" : ""));
    std::optional<std::string> sent;
    if (m_sendOnStop && !m_heard.empty() && !m_target && m_deps.sendDraft) {
        // Copied before sending, because sending may change the draft. It holds the whole draft,
        // including text that stood there before the words were spoken.
        sent = m_deps.composer ? m_deps.composer->draft() : m_heard;
        m_deps.sendDraft();
    }
    m_sendOnStop = false;
    m_target.reset();
    m_targetKey.reset();
    if (sent) emit sentByVoice(*sent);
    emit changed();
}

}  // namespace velmor
