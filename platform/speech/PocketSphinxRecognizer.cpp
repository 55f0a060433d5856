// The recogniser over PocketSphinx (Debian's 5prealpha API). One thread per recogniser runs its tasks
// one after another and keeps the decoder loaded between them: loading a model takes about a second,
// so only the first session waits for it, and the audio of that wait is queued, not lost.

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/speech/Resampler.h"
#include "platform/speech/SpeechModel.h"
#include "platform/speech/SpeechRecognizer.h"

namespace velmor {
namespace {

constexpr int kRate = 16000;

// The audio of one session, mono, at the rate it came in. Shared by the capture thread, which
// appends, and the recogniser's thread, which takes.
class QueuedRequest final : public SpeechRequest {
public:
    void append(const AudioBuffer& buffer) override {
        if (!buffer.samples || buffer.frames <= 0 || buffer.channels <= 0 || buffer.sampleRate <= 0) return;
        std::lock_guard lock(m_mutex);
        if (m_ended) return;
        if (m_rate != 0 && m_rate != buffer.sampleRate) return;  // one rate a session
        m_rate = buffer.sampleRate;
        const std::size_t start = m_samples.size();
        m_samples.resize(start + buffer.frames);
        // Mono: the mean of the channels.
        for (int f = 0; f < buffer.frames; ++f) {
            float sum = 0;
            for (int c = 0; c < buffer.channels; ++c) sum += buffer.samples[f * buffer.channels + c];
            m_samples[start + f] = sum / buffer.channels;
        }
        m_wake.notify_all();
    }

    void endAudio() override {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_wake.notify_all();
    }

    // Waits for audio, the end, or `stop`; gives what came (and whether the audio has ended).
    bool take(std::vector<float>& out, int& rate, const std::atomic<bool>& stop) {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return !m_samples.empty() || m_ended || stop.load(); });
        out.swap(m_samples);
        m_samples.clear();
        rate = m_rate;
        return m_ended;
    }

    void wake() {
        std::lock_guard lock(m_mutex);
        m_wake.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<float> m_samples;
    int m_rate = 0;
    bool m_ended = false;
};

struct Job {
    std::shared_ptr<QueuedRequest> request;
    SpeechRecognizer::Handler handler;
    std::atomic<bool> cancelled{false};
    std::mutex handlerMutex;  // held while the handler runs, so cancel() waits it out

    void deliver(const SpeechResult& r) {
        std::lock_guard lock(handlerMutex);
        if (!cancelled) handler(r);
    }
};

class JobTask final : public SpeechTask {
public:
    explicit JobTask(std::shared_ptr<Job> job) : m_job(std::move(job)) {}
    ~JobTask() override { cancel(); }
    void cancel() override {
        {
            std::lock_guard lock(m_job->handlerMutex);
            m_job->cancelled = true;
        }
        m_job->request->wake();
    }

private:
    std::shared_ptr<Job> m_job;
};

// Why a model did not load, by the part that failed: its paths can name the person's home folder,
// and the reason goes to the app's log.
std::string loadFailure(const SpeechModel& model) {
    auto unreadable = [](const std::string& path) { return ::access(path.c_str(), R_OK) != 0; };
    const char* part = unreadable(model.acoustic + "/mdef") ? "its acoustic model cannot be read"
                       : unreadable(model.languageModel)    ? "its language model cannot be read"
                       : unreadable(model.dictionary)       ? "its dictionary cannot be read"
                                                            : "PocketSphinx could not read its files";
    return "the speech model for " + model.locale + " did not load: " + part;
}

std::string joined(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + " " + b;
}

class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    explicit PocketSphinxRecognizer(SpeechModel model) : m_model(std::move(model)) {}

    ~PocketSphinxRecognizer() override {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
            for (auto& job : m_jobs) job->cancelled = true;
            if (m_current) {
                m_current->cancelled = true;
                m_current->request->wake();
            }
            m_wake.notify_all();
        }
        if (m_thread.joinable()) m_thread.join();
        if (m_decoder) ps_free(m_decoder);
        if (m_config) cmd_ln_free_r(m_config);
    }

    std::string localeIdentifier() const override { return m_model.locale; }

    std::shared_ptr<SpeechRequest> makeRequest() override { return std::make_shared<QueuedRequest>(); }

    std::unique_ptr<SpeechTask> recognize(std::shared_ptr<SpeechRequest> request, Handler handler) override {
        auto queued = std::dynamic_pointer_cast<QueuedRequest>(request);
        if (!queued) return nullptr;
        auto job = std::make_shared<Job>();
        job->request = std::move(queued);
        job->handler = std::move(handler);
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(job);
            if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
            m_wake.notify_all();
        }
        return std::make_unique<JobTask>(job);
    }

private:
    void run() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_quit || !m_jobs.empty(); });
                if (m_quit) return;
                job = m_jobs.front();
                m_jobs.pop_front();
                m_current = job;
            }
            if (!job->cancelled) recognise(*job);
            std::lock_guard lock(m_mutex);
            m_current.reset();
        }
    }

    bool load(std::string& why) {
        if (m_decoder) return true;
        // The library's own chatter would fill the application's terminal.
        err_set_logfp(nullptr);
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", m_model.acoustic.c_str(), "-lm",
                               m_model.languageModel.c_str(), "-dict", m_model.dictionary.c_str(),
                               "-samprate", "16000", nullptr);
        if (m_config) m_decoder = ps_init(m_config);
        if (m_decoder) return true;
        if (m_config) cmd_ln_free_r(m_config);
        m_config = nullptr;
        why = loadFailure(m_model);
        return false;
    }

    void recognise(Job& job) {
        std::string why;
        if (!load(why)) return job.deliver(SpeechResult{std::nullopt, false, why});
        if (ps_start_utt(m_decoder) < 0)
            return job.deliver(SpeechResult{std::nullopt, false, "recognition did not start"});
        std::optional<Resampler> resampler;
        std::vector<float> in, resampled;
        std::vector<int16> pcm;
        std::string done;  // the words of the utterances already ended
        std::string shown;
        bool wasSpeech = false;
        int32 score = 0;
        for (;;) {
            int rate = 0;
            const bool ended = job.request->take(in, rate, job.cancelled);
            if (job.cancelled) break;
            if (!in.empty() && rate > 0) {
                if (!resampler || resampler->inRate() != rate) resampler.emplace(rate, kRate);
                resampled.clear();
                resampler->push(in.data(), static_cast<int>(in.size()), resampled);
                pcm.resize(resampled.size());
                std::transform(resampled.begin(), resampled.end(), pcm.begin(), [](float v) {
                    return static_cast<int16>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
                });
                if (!pcm.empty()) ps_process_raw(m_decoder, pcm.data(), pcm.size(), FALSE, FALSE);
                // A pause after speech ends an utterance: its words are kept and a new one starts,
                // which keeps long dictation quick and lets the decoder adapt to the voice.
                const bool speech = ps_get_in_speech(m_decoder);
                if (wasSpeech && !speech) {
                    ps_end_utt(m_decoder);
                    if (const char* hyp = ps_get_hyp(m_decoder, &score)) done = joined(done, hyp);
                    ps_start_utt(m_decoder);
                }
                wasSpeech = speech;
                const char* partial = ps_get_hyp(m_decoder, &score);
                const std::string now = joined(done, partial ? partial : "");
                if (!now.empty() && now != shown) {
                    shown = now;
                    job.deliver(SpeechResult{now, false, std::nullopt});
                }
            }
            if (ended && !job.cancelled) {
                ps_end_utt(m_decoder);
                const char* hyp = ps_get_hyp(m_decoder, &score);
                const std::string final = joined(done, hyp ? hyp : "");
                job.deliver(
                    SpeechResult{final.empty() ? std::nullopt : std::optional(final), true, std::nullopt});
                return;
            }
        }
        ps_end_utt(m_decoder);
    }

    const SpeechModel m_model;
    // Touched only on the recogniser's thread (and in the destructor, after it ended).
    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
    // Shared with the recogniser's thread; guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Job>> m_jobs;
    std::shared_ptr<Job> m_current;
    bool m_quit = false;
    std::thread m_thread;
};

}  // namespace

std::vector<std::string> speechModelRoots() {
    std::vector<std::string> roots;
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data && *data == '/')
        roots.push_back(std::string(data) + "/velmor/speech");
    else if (home && *home == '/')
        roots.push_back(std::string(home) + "/.local/share/velmor/speech");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t from = 0;
    while (from <= list.size()) {
        const std::size_t to = std::min(list.find(':', from), list.size());
        const std::string dir = list.substr(from, to - from);
        if (!dir.empty() && dir[0] == '/') roots.push_back(dir + "/pocketsphinx/model");
        from = to + 1;
    }
    return roots;
}

std::shared_ptr<SpeechRecognizer> makeSpeechRecognizer(const std::string& locale,
                                                       const std::vector<std::string>& roots) {
    auto model = findSpeechModel(locale, roots);
    if (!model) return nullptr;
    return std::make_shared<PocketSphinxRecognizer>(std::move(*model));
}

}  // namespace velmor
