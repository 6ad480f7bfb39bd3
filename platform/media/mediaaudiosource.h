#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// A sound input of the recorder: mono float samples at kRate.
class MediaAudioSource
{
public:
    static constexpr int kRate = 48000;

    virtual ~MediaAudioSource() = default;
    // Appends the samples that arrived since the last call to `out`.
    virtual void read(std::vector<float> &out) = 0;
    // What the source really is ("Tone microphone", a device name, "silence").
    virtual std::string description() const = 0;

    // The input for a name (see libmedia_set_audioin); never null.
    static std::unique_ptr<MediaAudioSource> open(const std::string &name);
};

// Samples made by the wall clock: a tone, or silence.
class MediaClockSource : public MediaAudioSource
{
public:
    explicit MediaClockSource(double frequency, std::string description);
    void read(std::vector<float> &out) override;
    std::string description() const override { return m_description; }

private:
    std::chrono::steady_clock::time_point m_start;
    long long m_produced = 0;
    double m_frequency; // 0: silence
    std::string m_description;
};
