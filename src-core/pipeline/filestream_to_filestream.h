#pragma once

#include "common/dsp/io/input_file.h"
#include "pipeline/module.h"
#include "utils/result_file.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane
{
    namespace pipeline
    {
        namespace base
        {
            // Base of the modules that turn bytes into bytes (decoders, converters,
            // publishers): the same process() runs over files in an offline run and over the
            // byte rings that join modules running at once. A subclass loops while
            // should_run(), reading with read_data(), writing with write_data(), and calls
            // cleanup() after the loop.
            class FileStreamToFileStreamModule : public ProcessingModule
            {
            protected:
                dsp::InputFile input_filestream;
                PartialFile output_filestream;
                std::atomic<uint64_t> filesize{0};
                std::atomic<uint64_t> progress{0};
                int64_t last_stats_time = 0;
                // Set by the subclass's constructor, before init().
                std::string output_extension = ".bin";
                bool has_output = true;

            private:
                // A ring read came back short: the producer ended and everything queued was read.
                bool input_ended = false;
                uint64_t input_bytes_read = 0; // from the input file

            public:
                FileStreamToFileStreamModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);
                ~FileStreamToFileStreamModule();

                std::vector<ModuleDataType> getInputTypes() override { return {MODULE_DATA_FILE, MODULE_DATA_BYTE_STREAM}; }
                std::vector<ModuleDataType> getOutputTypes() override;
                // Opens the input and the output the chosen types need; throws when a file
                // cannot be opened, rather than loop on a failed input or lose the output.
                void init() override;
                // For a file input {"progress": percent read}; null for a byte stream.
                nlohmann::json getModuleStats() override;

            protected:
                // Fills `buffer` with up to `size` bytes and returns how many arrived: fewer only
                // at the end of the file, or when the producer upstream ended with less queued.
                int64_t read_data(uint8_t *buffer, uint64_t size);
                // Reads into `buffer` until it holds `size` bytes, its first `have` being in
                // place already; false when the input ended (or the run stopped) first.
                bool read_fully(uint8_t *buffer, uint64_t have, uint64_t size);
                // Appends `size` bytes to the output (file or ring; bytes for a ring whose writer
                // was stopped are dropped). A file is written under a partial name; a failed
                // write throws, naming the file and the reason.
                void write_data(uint8_t *buffer, uint64_t size);
                // Whether the input may still deliver data.
                bool should_run();
                // Closes the files and gives a complete output file its name, which output_file
                // then holds (a numbered one when another run committed that name meanwhile);
                // throws when the output cannot be completed. The subclass calls it once, after
                // its loop, before naming its output.
                //
                // An input file that failed to be read part-way still has what was made of it
                // committed; DamagedInputError then names the file and the reason. One that
                // brought nothing at all (a failed read, or a pipe or device that ended without
                // a byte) throws before anything is committed, and so does a byte stream whose
                // producer failed (RingBuffer::writerFailed), as the run then does.
                void cleanup();
            };
        } // namespace base
    } // namespace pipeline
} // namespace corvane
