// The capture over Qt Multimedia. The audio source lives on a thread of its own, so reading the
// sound server's data, converting it to floats and the tap's work never wait on the main thread.

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/audio/AudioCapture.h"

namespace velmor {
namespace {

// NoError ends in the general text too, for a source that stopped or gave no device without naming
// an error.
std::string errorText(QAudio::Error error) {
    switch (error) {
        case QAudio::OpenError:
            return "the sound server did not open the input";
        case QAudio::IOError:
            return "the input stopped giving sound";
        case QAudio::UnderrunError:
            return "the input gave no sound in time";
        case QAudio::FatalError:
            return "the sound server failed";
        case QAudio::NoError:
            break;
    }
    return "the input did not open";
}

// Lives on the capture thread: owns the audio source and cuts what it reads into the tap's buffers.
class CaptureReader : public QObject {
public:
    // Keeps references to the owner's mutex, tap and frame count, so the owner must outlive the
    // reader; a tap changed later is seen at the next buffer.
    CaptureReader(std::mutex& tapMutex, AudioCapture::Tap& tap, int& frames)
        : m_tapMutex(tapMutex), m_tap(tap), m_frames(frames) {}
    ~CaptureReader() override { close(); }

    // Has to run on the capture thread: the source is created here as a child of this object, so
    // its events and readyRead arrive on that thread.
    std::optional<std::string> open(const QAudioDevice& device, const QAudioFormat& format) {
        m_format = format;
        m_source = new QAudioSource(device, format, this);
        // About four buffers of room keeps the delay short without losing sound under load.
        m_source->setBufferSize(static_cast<qsizetype>(format.bytesPerFrame()) * m_frames * 4);
        // Comes after setBufferSize because Qt ignores a size set once the source has started.
        m_io = m_source->start();
        if (!m_io || m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState) {
            // The reason is copied first, since close() deletes the source it is read from.
            const std::string why = errorText(m_source->error());
            close();
            return why;
        }
        connect(m_io, &QIODevice::readyRead, this, &CaptureReader::read);
        return std::nullopt;
    }

    // May be called again without effect; a failed open, stop() and the destructor all use it. The
    // device belongs to the source, so its pointer is only cleared. Dropping the pending bytes
    // keeps part of an old stream out of the next one.
    void close() {
        if (!m_source) return;
        m_source->stop();
        delete m_source;
        m_source = nullptr;
        m_io = nullptr;
        m_pending.clear();
    }

private:
    void read() {
        if (!m_io) return;
        // Data comes in pieces of any size; whole buffers go to the tap and the rest waits. With
        // stereo floats and 1024 frames a buffer is 8192 bytes, so 20000 pending bytes give two
        // buffers and leave 3616.
        m_pending.append(m_io->readAll());
        const int bytesPerFrame = m_format.bytesPerFrame();
        const int channels = m_format.channelCount();
        if (bytesPerFrame <= 0 || channels <= 0) return;
        const qsizetype chunk = static_cast<qsizetype>(bytesPerFrame) * m_frames;
        qsizetype used = 0;
        while (m_pending.size() - used >= chunk) {
            const char* bytes = m_pending.constData() + used;
            const int samples = m_frames * channels;
            // The same vector serves every buffer, so the next round overwrites the samples the
            // tap was shown.
            m_floats.resize(samples);
            if (m_format.sampleFormat() == QAudioFormat::Float) {
                std::memcpy(m_floats.data(), bytes, sizeof(float) * samples);
            } else {
                const int bytesPerSample = m_format.bytesPerSample();
                for (int i = 0; i < samples; ++i)
                    m_floats[i] = m_format.normalizedSampleValue(bytes + i * bytesPerSample);
            }
            used += chunk;
            // The lock is held through the tap's call. That makes removeTap() wait for a running
            // call, and it also means the tap must not install or remove a tap itself, or it would
            // deadlock.
            std::lock_guard lock(m_tapMutex);
            if (m_tap) m_tap(AudioBuffer{m_floats.data(), m_frames, channels, m_format.sampleRate()});
        }
        // Removed once after the loop, so the remaining bytes are moved only one time per read.
        m_pending.remove(0, used);
    }

    std::mutex& m_tapMutex;
    AudioCapture::Tap& m_tap;
    int& m_frames;
    QAudioFormat m_format;
    QAudioSource* m_source = nullptr;
    QIODevice* m_io = nullptr;
    QByteArray m_pending;
    std::vector<float> m_floats;
};

class LinuxAudioCapture final : public AudioCapture {
public:
    LinuxAudioCapture() { m_thread.setObjectName(QStringLiteral("velmor-audio")); }
    // The tap goes first, so it gets no more buffers while stop() waits for the thread. The thread
    // has to end before the members it uses are destroyed.
    ~LinuxAudioCapture() override {
        removeTap();
        stop();
    }

    // Also stores the device and format that start() opens, so each call picks up a changed
    // default input.
    AudioFormat inputFormat() override {
        m_device = QMediaDevices::defaultAudioInput();
        if (m_device.isNull()) return {};
        const QAudioFormat preferred = m_device.preferredFormat();
        if (preferred.channelCount() <= 0 || preferred.sampleRate() <= 0) return {};
        // Floats where the server gives them, so the reader converts nothing.
        QAudioFormat floats = preferred;
        floats.setSampleFormat(QAudioFormat::Float);
        m_format = m_device.isFormatSupported(floats) ? floats : preferred;
        return {m_format.channelCount(), m_format.sampleRate()};
    }

    void installTap(int frames, Tap tap) override {
        std::lock_guard lock(m_tapMutex);
        // A count of 0 would make the chunk in read() empty and its loop endless, so anything
        // below 1 becomes 1024.
        m_frames = frames > 0 ? frames : 1024;
        m_tap = std::move(tap);
    }

    void removeTap() override {
        std::lock_guard lock(m_tapMutex);
        m_tap = nullptr;
    }

    std::optional<std::string> start() override {
        // A start while the input is open succeeds and changes nothing.
        if (m_reader) return std::nullopt;
        // Without an earlier format query the device is still null, so it is looked up here.
        if (m_device.isNull() && inputFormat().channels == 0) return std::string("there is no input");
        m_thread.start();
        m_reader = new CaptureReader(m_tapMutex, m_tap, m_frames);
        // Qt moves only objects without a parent, which is why the reader is made without one and
        // deleted by hand in stop().
        m_reader->moveToThread(&m_thread);
        std::optional<std::string> why;
        // Waits until open() has run, which keeps the reference to `why` valid. The thread must
        // already be running, and a call from the capture thread itself would deadlock.
        QMetaObject::invokeMethod(
            m_reader, [this, &why] { why = m_reader->open(m_device, m_format); },
            Qt::BlockingQueuedConnection);
        // A failed open also ends the thread and deletes the reader, so a later start() begins
        // anew.
        if (why) stop();
        return why;
    }

    void stop() override {
        if (!m_reader) return;
        // The source is closed on the thread it lives on. Only when that thread has ended is the
        // reader deleted from here, and its destructor then finds nothing left to close.
        QMetaObject::invokeMethod(
            m_reader, [this] { m_reader->close(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        delete m_reader;
        m_reader = nullptr;
    }

private:
    QThread m_thread;
    QAudioDevice m_device;
    QAudioFormat m_format;
    CaptureReader* m_reader = nullptr;
    // Shared with the capture thread; guarded by m_tapMutex.
    std::mutex m_tapMutex;
    Tap m_tap;
    int m_frames = 1024;
};

}  // namespace

std::unique_ptr<AudioCapture> makeAudioCapture() {
    return std::make_unique<LinuxAudioCapture>();
}

}  // namespace velmor
