#pragma once

// Events that steer every recorder of the user interface, for plugins and scripts, and the
// one a recorder fires at the end of its side panel so plugins can add sections to it. Each
// is handled on the thread that fires it.

#include <cstdint>
#include <string>

namespace corvane
{
    struct RecorderSetFrequencyEvent
    {
        double frequency; // Hz
    };
    struct RecorderStartDeviceEvent
    {
    };
    struct RecorderStopDeviceEvent
    {
    };
    struct RecorderSetDeviceSamplerateEvent
    {
        uint64_t samplerate;
    };
    // Takes effect at the next start of the device.
    struct RecorderSetDeviceDecimationEvent
    {
        int decimation;
    };
    struct RecorderSetDeviceLoOffsetEvent
    {
        double offset; // MHz
    };
    struct RecorderStartProcessingEvent
    {
        std::string id; // pipeline
    };
    struct RecorderStopProcessingEvent
    {
    };
    // -1 in any field leaves that setting as it is.
    struct RecorderSetFFTSettingsEvent
    {
        int fft_size;
        int fft_rate;
        int waterfall_rate;
        float fft_max; // dB
        float fft_min; // dB
        float avg_num;
    };
    struct RecorderDrawPanelEvent
    {
    };
} // namespace corvane
