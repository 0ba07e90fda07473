/*
 * Packs soft symbols, taken as signed bytes, into hard bits, eight symbols to a byte. process()
 * pulls symbols through read_data() into soft_buffer, shifts one bit per symbol into an
 * accumulator and hands full blocks to write_data(); what is left follows once should_run() turns
 * false. drawUI() shows the progress counters of the base class.
 */
#include "pipeline/modules/generic/soft2hard.h"
#include "pipeline/modules/module_ui.h"

namespace corvane
{
    namespace pipeline
    {
        namespace generic
        {
            Soft2HardModule::Soft2HardModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
                : base::FileStreamToFileStreamModule(input_file, output_file_hint, parameters)
            {
            }

            nlohmann::json Soft2HardModule::getParams()
            {
                return nlohmann::json::object(); // it reads no parameter
            }

            std::shared_ptr<ProcessingModule> Soft2HardModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<Soft2HardModule>(input_file, output_file_hint, parameters);
            }

            void Soft2HardModule::process()
            {
                std::array<uint8_t, 256> out;
                // These outlive each read, so a byte can straddle two reads: 100 symbols yield 12
                // bytes and leave 4 bits waiting for the next read.
                size_t out_count = 0;
                uint8_t accumulator = 0;
                int bits = 0;

                while (should_run())
                {
                    // Only the symbols read are converted: a short last read must not repeat
                    // the tail of the read before.
                    int64_t got = read_data((uint8_t *)soft_buffer.data(), soft_buffer.size());
                    // got is signed, so a read that returns zero or less converts nothing.
                    for (int64_t i = 0; i < got; i++)
                    {
                        // Symbols 12, -7, 0, 3, -1, -1, 9, 4 become 10010011, or 0x93. The
                        // accumulator needs no reset between bytes, as eight shifts push the
                        // previous one out.
                        accumulator = (uint8_t)(accumulator << 1 | (soft_buffer[i] > 0));
                        if (++bits == 8)
                        {
                            out[out_count++] = accumulator;
                            bits = 0;
                            if (out_count == out.size())
                            {
                                // A full block holds 256 bytes, made from 2048 symbols.
                                write_data(out.data(), out.size());
                                out_count = 0;
                            }
                        }
                    }
                }
                // The last whole bytes are data like any other.
                if (out_count > 0)
                    write_data(out.data(), out_count);

                cleanup();
            }

            void Soft2HardModule::drawUI(bool window)
            {
                ImGui::Begin("Soft To Hard", nullptr, window ? 0 : module_ui::EMBEDDED_WINDOW_FLAGS);
                module_ui::drawProgress(input_is_stream, progress, filesize);
                ImGui::End();
            }
        } // namespace generic
    } // namespace pipeline
} // namespace corvane
