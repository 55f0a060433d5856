// Voice input's two costs.
//
// - Recognition: PocketSphinx over about ten seconds of espeak-ng speech, handed over in 1024-frame
//   buffers at 22,050 Hz as fast as they go (the first session, which loads the model, is left
//   out). "rtf" is the wall time from the first buffer to the final words over the audio's length;
//   "cpu_rtf" the process's CPU time over the same length. Below 1, recognition keeps up with a
//   person speaking; the closer to 0, the sooner the words follow the voice. Beside it, in turn in
//   the same loop, the baseline: PocketSphinx's own batch decode of the same audio (resampled to
//   16 kHz beforehand) with the same model, the whole utterance at once. "ratio" is our wall time
//   over the batch decode's; our recogniser also resamples, ends utterances at pauses and reads
//   the words so far after every buffer, which the batch decode does not.
// - Buffer: what one capture buffer costs while the chat composer listens. "tap_us" is the capture
//   thread's share (the buffer handed to the recogniser's request and its loudness computed);
//   "main_us" the main thread's (the level moved and the composer's glowing edge drawn again).
//   The main thread gets one number a buffer, about forty buffers a second.
//
//   VoiceBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include "Velmor/chat/VelmorChatModel.h"
#include "Velmor/chat/VelmorVoice.h"
#include "Velmor/chatview/VelmorChatComposer.h"
#include "bench/app/PocketSphinxBatch.h"
#include "platform/audio/FakeAudioCapture.h"
#include "platform/speech/FakeSpeechRecognizer.h"
#include "platform/speech/Resampler.h"
#include "platform/speech/SpeechModel.h"
#include "platform/speech/SpeechRecognizer.h"
#include "tests/app/chat/ChatFixture.h"

namespace {

using namespace velmor;

constexpr const char* kParagraph =
    "remember to call the doctor tomorrow morning. the children are playing in the garden, and the "
    "weather is beautiful today. please schedule a meeting with the design team on friday afternoon.";

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double threadCpuMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// espeak-ng's speech as floats, and its rate.
bool speech(std::vector<float>& samples, int& rate) {
    QTemporaryDir dir;
    const QString wav = dir.filePath("speech.wav");
    QProcess espeak;
    espeak.start("espeak-ng", {"-v", "en-us+klatt", "-s", "140", "-w", wav, kParagraph});
    if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0) return false;
    std::ifstream in(wav.toStdString(), std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
    if (data.size() < 44) return false;
    std::memcpy(&rate, data.data() + 24, 4);
    for (std::size_t i = 44; i + 1 < data.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, data.data() + i, 2);
        samples.push_back(v / 32768.0f);
    }
    return rate > 0 && !samples.empty();
}

// One session: every buffer handed over at once, then the end; returns when the final words came.
std::string recognise(SpeechRecognizer& recognizer, const std::vector<float>& samples, int rate) {
    auto request = recognizer.makeRequest();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string words;
    auto task = recognizer.recognize(request, [&](const SpeechResult& r) {
        std::lock_guard lock(m);
        if (r.text) words = *r.text;
        if (r.final || r.error) {
            done = true;
            cv.notify_all();
        }
    });
    for (std::size_t i = 0; i < samples.size(); i += VelmorVoice::kTapFrames) {
        const int frames =
            static_cast<int>(std::min<std::size_t>(VelmorVoice::kTapFrames, samples.size() - i));
        request->append(AudioBuffer{samples.data() + i, frames, 1, rate});
    }
    request->endAudio();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    return words;
}

void Recognition(benchmark::State& state) {
    std::vector<float> samples;
    int rate = 0;
    if (!speech(samples, rate)) return state.SkipWithError("espeak-ng did not speak");
    auto recognizer = makeSpeechRecognizer("en_US", speechModelRoots());
    const auto model = findSpeechModel("en_US", speechModelRoots());
    if (!recognizer || !model)
        return state.SkipWithError("no PocketSphinx model for en-US (pocketsphinx-en-us)");
    bench::PocketSphinxBatch batch(*model);
    if (!batch.loaded()) return state.SkipWithError("PocketSphinx did not load the en-US model");
    // The batch decode's audio: the same speech at 16 kHz, as 16-bit samples.
    std::vector<float> resampled;
    Resampler(rate, 16000).push(samples.data(), static_cast<int>(samples.size()), resampled);
    std::vector<std::int16_t> pcm(resampled.size());
    std::transform(resampled.begin(), resampled.end(), pcm.begin(), [](float v) {
        return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
    });
    recognise(*recognizer, samples, rate);  // loads the model
    batch.decode(pcm);
    const double seconds = static_cast<double>(samples.size()) / rate;
    double wall = 0, cpu = 0, batchWall = 0;
    std::string words, batchWords;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const double cpuStart = processCpuSeconds();
        words = recognise(*recognizer, samples, rate);
        cpu += processCpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        batchWords = batch.decode(pcm).value_or("(failed)");
        batchWall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["audio_s"] = seconds;
    state.counters["rtf"] = wall / state.iterations() / seconds;
    state.counters["cpu_rtf"] = cpu / state.iterations() / seconds;
    state.counters["batch_rtf"] = batchWall / state.iterations() / seconds;
    state.counters["ratio"] = wall / batchWall;
    state.SetLabel("ours: " + words.substr(0, 40) + " | batch: " + batchWords.substr(0, 40));
}
BENCHMARK(Recognition)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

struct Composer : test::ChatFixture {
    std::shared_ptr<FakeAudioCapture::Script> mic = std::make_shared<FakeAudioCapture::Script>();
    std::shared_ptr<FakeSpeechRecognizer> speech = std::make_shared<FakeSpeechRecognizer>();
    std::unique_ptr<VelmorChatModel> model;
    std::unique_ptr<VelmorVoice> voice;
    std::unique_ptr<VelmorChatComposer> view;

    Composer() {
        VelmorChatModel::Deps m;
        m.state = &composer;
        m.folder = dir.path() + "/cache/chat-attachments";
        m.installed = [] { return true; };
        m.takes = [](const std::string&) { return true; };
        m.threadAvailable = [this] { return thread->available(); };
        m.threadRunning = [this] { return thread->running(); };
        model = std::make_unique<VelmorChatModel>(std::move(m));
        mic->format = {2, 48000};
        voice = std::make_unique<VelmorVoice>(VelmorVoice::Deps{
            .composer = &composer,
            .clock = &clock,
            .locale = [] { return std::string("en_US"); },
            .recognizer = [this](const std::string&) { return speech; },
            .capture = [this] { return std::make_unique<FakeAudioCapture>(mic); },
            .sendDraft = {},
            .log = [](const std::string&) {},
        });
        VelmorChatComposer::Deps d;
        d.model = model.get();
        d.thread = thread.get();
        d.voice = voice.get();
        view = std::make_unique<VelmorChatComposer>(std::move(d));
        view->resize(700, 160);
        view->show();
        voice->begin(std::nullopt);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
};

void Buffer(benchmark::State& state) {
    Composer c;
    if (c.voice->phase() != VelmorVoice::Phase::Listening) return state.SkipWithError("not listening");
    // A second of stereo noise at 48 kHz, handed over a buffer at a time, loud and quiet buffers in
    // turn, so that the level moves and the edge is drawn again at every buffer (the worst case).
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> second(2 * 48000);
    for (std::size_t i = 0; i < second.size(); ++i)
        second[i] = noise(random) * ((i / (2 * VelmorVoice::kTapFrames)) % 2 ? 0.003f : 0.3f);
    double tap = 0, main = 0;
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + 2 * VelmorVoice::kTapFrames > second.size()) at = 0;
        const double t0 = threadCpuMicros();
        c.mic->tap(AudioBuffer{second.data() + at, VelmorVoice::kTapFrames, 2, 48000});
        const double t1 = threadCpuMicros();
        // The posted level, then the repaint it asked for.
        QApplication::processEvents();
        QApplication::processEvents();
        main += threadCpuMicros() - t1;
        tap += t1 - t0;
        at += 2 * VelmorVoice::kTapFrames;
    }
    state.counters["tap_us"] = tap / state.iterations();
    state.counters["main_us"] = main / state.iterations();
}
BENCHMARK(Buffer)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
