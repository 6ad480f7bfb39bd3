/*
 * Supplies sound as float samples to a caller that polls read(), from an OpenAL capture device or
 * computed from a steady clock. MediaAudioSource::open() picks the source: the two built-in names
 * first, then an exact device match, a partial match, the default device, and silence last. In
 * both kinds read() appends what has come due since the call before and does not wait for more.
 */
#include "mediaaudiosource.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <cmath>
#include <cstring>

namespace {

// An OpenAL capture device.
class MediaCaptureSource : public MediaAudioSource
{
public:
    // Takes ownership of a device that is already open; the destructor stops and closes it.
    MediaCaptureSource(ALCdevice *device, std::string name) : m_device(device), m_name(std::move(name))
    {
        alcCaptureStart(m_device);
    }
    ~MediaCaptureSource() override
    {
        alcCaptureStop(m_device);
        alcCaptureCloseDevice(m_device);
    }
    void read(std::vector<float> &out) override
    {
        ALCint available = 0;
        // The count is in sample frames; the device is opened as mono, so one frame fills one
        // short of the buffer.
        alcGetIntegerv(m_device, ALC_CAPTURE_SAMPLES, 1, &available);
        if (available <= 0)
            return;
        m_buffer.resize(size_t(available));
        alcCaptureSamples(m_device, m_buffer.data(), available);
        // Scales 16-bit samples to -1.0 up to just under 1.0: -32768 becomes -1.0 and 16384
        // becomes 0.5.
        for (short s : m_buffer)
            out.push_back(float(s) / 32768.0f);
    }
    std::string description() const override { return m_name; }

private:
    ALCdevice *m_device;
    std::string m_name;
    std::vector<short> m_buffer;
};

std::vector<std::string> captureDevices()
{
    std::vector<std::string> names;
    if (!alcIsExtensionPresent(nullptr, "ALC_EXT_CAPTURE"))
        return names;
    // A list of zero-ended names, ended by an empty one.
    const ALCchar *list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    while (list && *list) {
        names.emplace_back(list);
        list += strlen(list) + 1;
    }
    return names;
}

ALCdevice *openCapture(const char *name)
{
    // Half a second of buffer: the recorder reads it several times a second.
    return alcCaptureOpenDevice(name, MediaAudioSource::kRate, AL_FORMAT_MONO16, MediaAudioSource::kRate / 2);
}

} // namespace

MediaClockSource::MediaClockSource(double frequency, std::string description)
    : m_start(std::chrono::steady_clock::now()), m_frequency(frequency), m_description(std::move(description))
{
}

void MediaClockSource::read(std::vector<float> &out)
{
    const auto elapsed = std::chrono::steady_clock::now() - m_start;
    // Counted from the start, not from the last read, so rounding does not add up. At a rate of
    // 48000, 250 ms make 12000 samples due; with 4800 produced, 7200 are appended.
    const long long due = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * kRate / 1000000;
    for (; m_produced < due; ++m_produced) {
        const double t = double(m_produced) / kRate;
        // The phase follows the running sample number, so the tone continues smoothly from one
        // read to the next.
        out.push_back(m_frequency > 0 ? float(0.25 * std::sin(2.0 * M_PI * m_frequency * t)) : 0.0f);
    }
}

std::unique_ptr<MediaAudioSource> MediaAudioSource::open(const std::string &name)
{
    if (name == "Tone microphone")
        return std::make_unique<MediaClockSource>(440.0, name);
    if (name == "Silent microphone")
        return std::make_unique<MediaClockSource>(0.0, name);

    const std::vector<std::string> devices = captureDevices();
    std::string chosen;
    if (!name.empty()) {
        for (const std::string &d : devices) {
            if (d == name) {
                chosen = d;
                break;
            }
        }
        if (chosen.empty()) {
            for (const std::string &d : devices) {
                if (d.find(name) != std::string::npos) {
                    chosen = d;
                    break;
                }
            }
        }
    }
    if (!devices.empty()) {
        // Null asks OpenAL for its default device. A matched device that fails to open is not
        // replaced by the default: silence follows.
        ALCdevice *device = openCapture(chosen.empty() ? nullptr : chosen.c_str());
        if (device)
            return std::make_unique<MediaCaptureSource>(device, chosen.empty() ? std::string("default") : chosen);
    }
    return std::make_unique<MediaClockSource>(0.0, "silence");
}
