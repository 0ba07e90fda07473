#include "pipeline/filestream_to_filestream.h"
#include "common/dsp/ring_buffer.h"
#include "core/exception.h"
#include "core/logger.h"
#include "utils/files.h"
#include "utils/result_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace corvane
{
    namespace pipeline
    {
        namespace base
        {
            FileStreamToFileStreamModule::FileStreamToFileStreamModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
                : ProcessingModule(std::move(input_file), std::move(output_file_hint), std::move(parameters))
            {
            }

            FileStreamToFileStreamModule::~FileStreamToFileStreamModule()
            {
                if (input_filestream.is_open())
                    input_filestream.close();
                // A run ended by an error keeps what it wrote, under the partial name.
                if (output_filestream.written() > 0)
                    output_filestream.keep();
            }

            std::vector<ModuleDataType> FileStreamToFileStreamModule::getOutputTypes()
            {
                if (has_output)
                    return {MODULE_DATA_FILE, MODULE_DATA_BYTE_STREAM};
                return {MODULE_DATA_FILE};
            }

            void FileStreamToFileStreamModule::init()
            {
                input_ended = false;
                input_bytes_read = 0;
                if (input_type == MODULE_DATA_FILE)
                {
                    std::error_code ec;
                    if (std::filesystem::is_directory(input_file, ec))
                        throw TESSARY_ERROR("Could not open input file " + input_file + ": it is a directory");
                    // A named pipe is waited on, saying so, until its writer writes.
                    if (!input_filestream.open(input_file))
                        throw TESSARY_ERROR("Could not open input file " + input_file + ": " + std::strerror(errno));
                    // An empty file would decode to an empty result, with success. A pipe or a
                    // device tells only once it ended (see cleanup).
                    if (input_filestream.size() == 0)
                        throw TESSARY_ERROR(dsp::noSamplesIn(input_file, "it is empty"));
                    filesize = (uint64_t)std::max<int64_t>(0, input_filestream.size());
                    logger->info("Using input file %s", input_file.c_str());
                }
                else
                    filesize = 0;
                progress = 0;

                if (has_output)
                {
                    std::string name = output_file_hint + output_extension;
                    if (output_type == MODULE_DATA_FILE)
                    {
                        openResult(output_filestream, name);
                        logger->info("Outputing to %s", name.c_str());
                    }
                    output_file = name;
                }
            }

            int64_t FileStreamToFileStreamModule::read_data(uint8_t *buffer, uint64_t size)
            {
                int64_t delivered = 0;
                if (input_type == MODULE_DATA_BYTE_STREAM)
                {
                    // A ring moves at most INT_MAX bytes per call; a larger request goes in parts.
                    while ((uint64_t)delivered < size && !input_ended)
                    {
                        int part = (int)std::min<uint64_t>(size - delivered, INT_MAX);
                        int got = 0;
                        if (input_ring->read(buffer + delivered, part, &got) < 0)
                            input_ended = true;
                        delivered += got;
                    }
                }
                else
                {
                    input_filestream.read((char *)buffer, (std::streamsize)size);
                    delivered = input_filestream.gcount();
                    input_bytes_read += (uint64_t)std::max<int64_t>(delivered, 0);
                    // After the read that met the end, tellg() fails: that is the whole file.
                    std::streamoff position = input_filestream.eof() ? (std::streamoff)filesize : (std::streamoff)input_filestream.tellg();
                    progress = (uint64_t)std::max<std::streamoff>(0, position);
                }

                int64_t now = (int64_t)std::time(nullptr);
                if (now != last_stats_time)
                {
                    logger->trace("%s", getModuleStats().dump(4).c_str());
                    last_stats_time = now;
                }
                return delivered;
            }

            void FileStreamToFileStreamModule::write_data(uint8_t *buffer, uint64_t size)
            {
                if (output_type == MODULE_DATA_FILE)
                {
                    writeResult(output_filestream, output_file, buffer, size);
                    return;
                }
                for (uint64_t done = 0; done < size;)
                {
                    int part = (int)std::min<uint64_t>(size - done, INT_MAX);
                    if (output_ring->write(buffer + done, part) < 0)
                        return; // the link was closed downstream
                    done += part;
                }
            }

            bool FileStreamToFileStreamModule::read_fully(uint8_t *buffer, uint64_t have, uint64_t size)
            {
                while (have < size)
                {
                    if (!should_run())
                        return false;
                    int64_t got = read_data(buffer + have, size - have);
                    if (got <= 0)
                        return false;
                    have += (uint64_t)got;
                }
                return true;
            }

            bool FileStreamToFileStreamModule::should_run()
            {
                if (input_type == MODULE_DATA_BYTE_STREAM)
                    return input_open && !input_ended;
                return input_filestream.is_open() && !input_filestream.eof() && !input_filestream.fail();
            }

            void FileStreamToFileStreamModule::cleanup()
            {
                std::string unread;
                bool nothing = false;
                if (input_type == MODULE_DATA_FILE && input_filestream.is_open())
                {
                    unread = input_filestream.read_failure(input_file);
                    // Read to its end without a byte (an input stopped early is no empty one).
                    nothing = input_bytes_read == 0 && input_filestream.eof();
                    if (const std::string shrunk = input_filestream.shrinking(input_file); !shrunk.empty() && unread.empty() && input_filestream.eof())
                        logger->warn("The input %s: its last bytes are missing", shrunk.c_str());
                    input_filestream.close();
                }
                if (input_bytes_read == 0 && !unread.empty())
                    throw TESSARY_ERROR(unread);
                if (nothing)
                    throw TESSARY_ERROR(dsp::noSamplesIn(input_file, "it is empty"));
                // The step feeding this one failed: its error is the run's, and no result is
                // made of what it sent (what was written stays under the partial name).
                if (input_type == MODULE_DATA_BYTE_STREAM && input_ring && input_ring->writerFailed())
                    throw TESSARY_ERROR("Nothing was committed as " + output_file + ": the step before it failed");
                // The name really taken (a run that committed the same result meanwhile keeps
                // it): what the summary names and the next step reads.
                if (output_type == MODULE_DATA_FILE)
                    output_file = commitResult(output_filestream, output_file);
                if (!unread.empty())
                    throw DamagedInputError(unread, __FILE__, __LINE__);
            }

            nlohmann::json FileStreamToFileStreamModule::getModuleStats()
            {
                if (input_is_stream)
                    return nullptr;
                uint64_t size = filesize;
                double percent = size == 0 ? 0.0 : (double)progress / (double)size * 100.0;
                return {{"progress", percent}};
            }
        } // namespace base
    } // namespace pipeline
} // namespace corvane
