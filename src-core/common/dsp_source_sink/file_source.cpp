#include "common/dsp_source_sink/file_source.h"
#include "common/dsp/io/input_file_params.h"
#include "core/config.h"
#include "core/config_value.h"
#include "core/exception.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "widgets/style.h"

#include <imgui.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>

namespace dsp
{
    namespace
    {
        int64_t steadyNanos()
        {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
        }

        // Opens a plain file into `reader`: why it cannot be played in a loop (its
        // header is unusable, or it holds not one whole sample, and would go round forever
        // delivering nothing), or empty. Its reads are a helper's: a recording on a file system
        // that stops answering holds the helper, never the program, which a run that committed
        // its results must still be able to end (corvane::endOnceInputsStopAnswering).
        std::string openToPlay(BasebandReader &reader, const std::string &path, BasebandType type)
        {
            reader.set_file(path, type, nullptr, FileReads::BY_A_HELPER);
            return reader.why_unplayable();
        }
    } // namespace

    std::string FileSource::whyUnplayable(const std::string &path, BasebandType type)
    {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            return "";
        BasebandReader reader;
        return openToPlay(reader, path, type);
    }

    FileSource::FileSource(SourceDescriptor source) : DSPSampleSource(source)
    {
        try
        {
            file_selector.setDefaultDir(corvane::corvane_cfg.getValueFromCorvaneDirectories<std::string>("default_input_directory"));
        }
        catch (std::exception &)
        {
            // Without a configured folder the dialog opens in the working directory.
        }
        work_thread = std::thread(&FileSource::run_thread, this);
    }

    FileSource::~FileSource()
    {
        stop();
        close();
        {
            std::lock_guard<std::mutex> lock(state_mtx);
            thread_should_run = false;
        }
        wake.notify_all();
        logger->debug("FileSource teardown: waiting for work thread");
        std::shared_ptr<stream<complex_t>> out;
        {
            std::lock_guard<std::mutex> lock(state_mtx);
            out = output_stream;
        }
        if (out)
            out->stopWriter(); // releases a commit waiting on a consumer that went away
        if (work_thread.joinable())
            work_thread.join();
        logger->debug("FileSource teardown: work thread stopped");
    }

    std::shared_ptr<DSPSampleSource> FileSource::getInstance(SourceDescriptor source) { return std::make_shared<FileSource>(source); }

    std::vector<SourceDescriptor> FileSource::getAvailableSources() { return {{"file", corvane::tr("File Source"), "0", false}}; }

    void FileSource::set_samplerate(uint64_t rate)
    {
        samplerate = rate;
        samplerate_input.set((int)std::min<uint64_t>(rate, INT_MAX));
    }

    void FileSource::start()
    {
        if (ui_drawn)
            file_path = file_selector.getPath();
        std::error_code ec;
        auto status = std::filesystem::status(file_path, ec);
        if (file_path.empty() || ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
            throw TESSARY_ERROR("Invalid file path " + file_path);
        if (samplerate == 0 || samplerate > (uint64_t)INT32_MAX)
            throw TESSARY_ERROR("Invalid samplerate " + std::to_string(samplerate));

        // About 5 ms of signal per block, never fewer than 8193 samples, never more than a
        // stream buffer holds.
        buffer_size = std::min<int>(std::max<int>((int)(samplerate / 200), 8193), STREAM_BUFFER_SIZE);

        logger->debug("FileSource reading %s as %s", file_path.c_str(), std::string(baseband_type).c_str());
        // Anything but a plain file (a named pipe, /dev/stdin, a device) is opened and read by
        // the work thread: it may wait long for a writer or its first bytes (a terminal, a
        // serial line), and meanwhile whoever started playback must still be able to stop it
        // (and the program to end on a signal or its time limit). Only whether it can be
        // opened at all is told here.
        const bool stream = !std::filesystem::is_regular_file(status);
        if (stream)
            if (const int err = errorOpeningToRead(file_path))
                throw TESSARY_ERROR("Could not open baseband file " + file_path + ": " + std::strerror(err));
        {
            // After a stop, the work thread gives up its own open within a wait slice.
            std::lock_guard<std::mutex> opening(open_mtx);
            if (!stream)
            {
                // Its first bytes are read here, on the starting thread.
                reading.name(file_path);
                std::string why;
                {
                    const corvane::AwaitedInput::Waiting waiting(reading);
                    why = openToPlay(reader, file_path, baseband_type);
                }
                if (!why.empty())
                {
                    reader.close_file();
                    throw TESSARY_ERROR(why);
                }
                logger->debug("Opening %s filesize %lu", file_path.c_str(), (unsigned long)reader.filesize);
            }
            reader.should_repeat = true;
        }

        {
            std::lock_guard<std::mutex> lock(state_mtx);
            DSPSampleSource::start();
            sample_period = 1.0 / (double)samplerate;
            start_time = steadyNanos();
            samples_sent = 0;
            generation++;
            stream_to_open = stream ? file_path : "";
            stream_type = baseband_type;
            played_path = file_path;
            reading.name(file_path);
            end_said = false;
            failed.clear();
        }
        is_started = true;
    }

    void FileSource::stop()
    {
        if (!is_started)
            return;
        std::shared_ptr<stream<complex_t>> out;
        {
            std::lock_guard<std::mutex> lock(state_mtx);
            is_started = false;
            out = output_stream;
        }
        wake.notify_all();
        // Only the writer side is ours to stop: it releases a commit waiting for a free
        // buffer, and the consumer drains what was sent, then reads -1.
        if (out)
            out->stopWriter();
        logger->debug("FileSource stopped");
    }

    bool FileSource::playing(uint64_t gen)
    {
        std::lock_guard<std::mutex> lock(state_mtx);
        return is_started && thread_should_run && gen == generation;
    }

    void FileSource::open_stream(const std::string &path, BasebandType type, uint64_t gen)
    {
        {
            std::lock_guard<std::mutex> opening(open_mtx);
            if (!playing(gen))
                return; // stopped meanwhile: the next start opens what it plays
            reader.set_file(path, type, [this, gen] { return !playing(gen); });
            logger->debug("Opening %s filesize %lu", path.c_str(), (unsigned long)reader.filesize);
        }
        std::lock_guard<std::mutex> lock(state_mtx);
        if (gen != generation)
            return;
        stream_to_open.clear();
        // Paced from the first samples, not from the start that waited for them.
        start_time = steadyNanos();
        samples_sent = 0;
    }

    std::string FileSource::failure()
    {
        std::lock_guard<std::mutex> lock(state_mtx);
        return failed;
    }

    bool FileSource::failed_without_a_sample()
    {
        std::lock_guard<std::mutex> lock(state_mtx);
        return !failed.empty() && delivered_generation != generation;
    }

    void FileSource::idle_after_nothing(uint64_t gen)
    {
        // A read that failed is said by the reader, once; reading again, the same sectors
        // would fail again, and the error be taken for the end of the file. A stream that
        // ended without bringing a sample is an empty recording, as a file of the same bytes
        // is, and fails the same way: the run would go on decoding nothing.
        std::string error = reader.get_error();
        const bool empty_stream = error.empty() && reader.is_stream() && reader.is_eof();
        if (empty_stream)
            error = reader.why_unplayable();
        if (!error.empty())
        {
            std::unique_lock<std::mutex> lock(state_mtx);
            if (gen == generation && is_started && failed.empty()) // not an open given up for a stop
            {
                failed = error;
                if (empty_stream)
                    logger->error("%s", error.c_str());
            }
            wake.wait(lock, [&] { return !is_started || !thread_should_run || gen != generation; });
            return;
        }
        // Said once per start: the samples ended (a stream's writer closed it) or the file no
        // longer holds any.
        if (reader.is_eof())
        {
            std::lock_guard<std::mutex> lock(state_mtx);
            if (gen == generation && is_started && !end_said) // not a read given up for a stop
            {
                end_said = true;
                if (reader.is_stream())
                    logger->info("%s has ended: no more samples come through it", played_path.c_str());
                else
                    logger->warn("%s holds no samples any more", played_path.c_str());
            }
        }
        std::unique_lock<std::mutex> lock(state_mtx);
        wake.wait_for(lock, std::chrono::milliseconds(IDLE_POLL_MS), [&] { return !is_started || !thread_should_run || gen != generation; });
        if (gen != generation)
            return;
        // Samples that come again are paced from then.
        start_time = steadyNanos();
        samples_sent = 0;
    }

    int FileSource::fill_block(complex_t *block, int n)
    {
        if (reader.is_stream())
        {
            // A stream is sent as it comes: it never goes round.
            const int count = reader.read_samples(block, n);
            return count > 0 ? count : reader.read_samples(block, n);
        }
        // The file goes round within a block as it goes round between blocks. A file shorter
        // than a block would otherwise go out a few samples a block, each block committed and
        // paced alone: a one-sample file took a whole core.
        // Each pass adds a sample or more, or is one of two empty reads in a row, which end it.
        int filled = 0;
        bool empty_before = false;
        while (filled < n)
        {
            // The last read met the end: this one starts again from the first sample.
            const bool from_first = reader.is_eof();
            const int got = reader.read_samples(block + filled, n - filled);
            if (got == 0)
            {
                if (from_first || empty_before)
                    break; // the file holds no sample any more
                empty_before = true;
                continue; // read to its very end: the next read starts again
            }
            empty_before = false;
            const int start = filled;
            filled += got;
            if (!from_first || filled == n)
                continue;
            // [start, filled) is the whole file. Copied rather than read again, in whole rounds
            // only, so the reader stands where the copies end; the rest of the block is read.
            const int rounds_end = filled + (n - filled) / got * got;
            while (filled < rounds_end)
            {
                const int copy = std::min(filled - start, rounds_end - filled); // whole rounds, doubling
                std::memcpy(block + filled, block + start, (size_t)copy * sizeof(complex_t));
                filled += copy;
            }
        }
        return filled;
    }

    void FileSource::run_thread()
    {
        while (thread_should_run)
        {
            if (!is_started)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(IDLE_POLL_MS));
                continue;
            }
            std::shared_ptr<stream<complex_t>> out;
            uint64_t gen;
            std::string stream;
            BasebandType type;
            {
                std::lock_guard<std::mutex> lock(state_mtx);
                out = output_stream;
                gen = generation;
                stream = stream_to_open;
                type = stream_type;
            }
            if (!out)
                continue;
            if (!stream.empty())
            {
                open_stream(stream, type, gen);
                continue;
            }

            // A size set through the settings while playing must fit the stream and the
            // reader's conversion buffers.
            const int n = std::clamp<int>(buffer_size, 1, std::min(STREAM_BUFFER_SIZE, out->bufferSize));
            int count;
            {
                const corvane::AwaitedInput::Waiting waiting(reading);
                count = fill_block(out->writeBuffer, n);
            }
            if (count == 0)
            {
                // Nothing to send: never an empty block, nor a read again at once, forever.
                idle_after_nothing(gen);
                continue;
            }
            if (iq_swap)
                for (int i = 0; i < count; i++)
                    std::swap(out->writeBuffer[i].real, out->writeBuffer[i].imag);
            out->commit(count);
            delivered_generation = gen;
            if (reader.filesize > 0)
                progress = (float)((double)reader.position / (double)reader.filesize * 100.0);

            if (fast)
                continue;

            std::unique_lock<std::mutex> lock(state_mtx);
            if (gen != generation)
                continue; // restarted meanwhile: this block belongs to the old run
            samples_sent += (uint64_t)count;
            const int64_t now = steadyNanos();
            const int64_t due = (int64_t)((double)samples_sent * sample_period * 1e9 + (double)start_time);
            if (now > due)
            {
                // Late (a slow consumer, or Fast just switched off): pace again from now,
                // never making up lost time in a burst.
                start_time = now;
                samples_sent = 0;
                continue;
            }
            // At low rates one block is seconds long: stop and teardown must not wait for it.
            wake.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)),
                            [&] { return !is_started || !thread_should_run || gen != generation; });
        }
    }

    void FileSource::drawControlUI()
    {
        ui_drawn = true;
        const bool started = is_started;
        if (started)
            style::beginDisabled();
        if (file_selector.draw(""))
        {
            file_path = file_selector.getPath();
            takeParametersOf(file_path);
        }
        if (samplerate_input.draw())
            samplerate = (uint64_t)std::max(0, samplerate_input.get()); // a negative rate is refused at start
        baseband_type.draw_playback_combo("Format");
        bool swap = iq_swap;
        if (ImGui::Checkbox("IQ Swap", &swap))
            iq_swap = swap;
        if (started)
            style::endDisabled();

        ImGui::SameLine(0, 15);
        bool fast_now = fast;
        if (ImGui::Checkbox("Fast", &fast_now))
            fast = fast_now;
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", corvane::tr("Play/demod the baseband as fast as your PC can handle it"));

        if (!started)
            style::beginDisabled();
        float position = progress;
        if (ImGui::SliderFloat(corvane::tr("Progress"), &position, 0, 100, "%.3f"))
            seek_progress(position);
        if (!started)
            style::endDisabled();

        if (baseband_type.type == BasebandType::ZIQ)
            ImGui::TextColored(style::theme.red.Value, "%s", corvane::tr("ZIQ seeking may be slow!"));
    }

    void FileSource::select_file(const std::string &path)
    {
        file_selector.setPath(path);
        file_path = path;
        takeParametersOf(path);
    }

    void FileSource::takeParametersOf(const std::string &path)
    {
        std::error_code ec;
        auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
            return;
        nlohmann::json params = nlohmann::json::object();
        try_get_params_from_input_file(params, path);
        if (params.contains("baseband_format"))
        {
            BasebandType type = baseband_type;
            try
            {
                type.from_string(params["baseband_format"].get<std::string>());
                baseband_type = type;
            }
            catch (std::exception &e)
            {
                logger->warn("Ignoring the format of %s: %s", path.c_str(), e.what());
            }
        }
        if (params.contains("samplerate"))
            set_samplerate(params["samplerate"].get<uint64_t>());
        if (params.contains("frequency"))
            frequency = params["frequency"].get<uint64_t>();
    }

    void FileSource::seek_progress(float percent)
    {
        if (!is_started)
            return;
        progress = percent;
        reader.seek_percent(percent);
    }

    void FileSource::set_settings(nlohmann::json s)
    {
        settings = s;
        iq_swap = getValueOrDefault<bool>(settings["iq_swap"], iq_swap);
        buffer_size = getValueOrDefault<int>(settings["buffer_size"], buffer_size);
        file_path = getValueOrDefault<std::string>(settings["file_path"], file_path);
        BasebandType type = baseband_type;
        type.from_string(getValueOrDefault<std::string>(settings["baseband_type"], std::string(baseband_type)));
        baseband_type = type;
    }

    nlohmann::json FileSource::get_settings()
    {
        settings["iq_swap"] = (bool)iq_swap;
        settings["buffer_size"] = (int)buffer_size;
        settings["file_path"] = file_path;
        settings["baseband_type"] = std::string(baseband_type);
        return settings;
    }
} // namespace dsp
