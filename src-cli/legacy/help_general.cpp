/*
 * Prints the general help of the legacy command line through the logger, one entry per command
 * with its usage and a short note. It takes no input and returns to its caller, so main_old can
 * end the run with status 0.
 */
#include "legacy/legacy.h"

#include "core/logger.h"
#include "core/version.h"

void help_general()
{
    logger->error("");
    logger->error("");
    logger->info("This is Tessary v%s", corvane::CORVANE_VERSION.c_str());
    // Titles are logged at info level and the details under them at debug level. The logger must
    // therefore let debug messages through, or only the bare titles appear; main_old lowers the
    // level to trace before it calls this.
    logger->info("Live processing");
    logger->debug("\t- Usage: tessary legacy live + parameters");
    logger->debug("\t- info: use 'tessary legacy live' for more information on 'live' usage and parameters");
    logger->info("record processing");
    logger->debug("\t- Usage: tessary legacy record + parameters");
    logger->debug("\t- info: use 'tessary legacy record' for more information on 'record' usage and parameters");
    logger->info("autotrack feature");
    logger->debug("\t- Usage: tessary legacy autotrack autotrack_config.json");
    logger->debug("\t- info: use 'tessary legacy autotrack' for more information on 'autotrack' usage and parameters");
    logger->info("Offline processing");
    // Offline processing has no command word of its own: the pipeline id stands in its place,
    // which is how main_old reads a word it does not know.
    logger->debug("\t- Usage: tessary legacy [pipeline_id] [input_level] [input_file] [output_directory] + parameters");
    logger->debug("\t- info: use 'tessary legacy [pipeline_id]' for more information on offline usage and parameters");
    logger->info("Tessary GUI version");
    logger->debug("\t- Usage: tessary-ui");
    logger->debug("\t- info: GUI version of Tessary");
    logger->info("SDR probe");
    logger->debug("\t- Usage: tessary legacy sdr_probe");
    logger->debug("\t- info: Return a list of local and remote receivers ");
    logger->info("General help");
    logger->debug("\t- Usage: tessary legacy help");
    logger->debug("\t- info: Display the general help function");
    logger->info("version of Tessary");
    logger->debug("\t- Usage: tessary legacy version");
    logger->debug("\t- info: Display the current version of Tessary. Also visible above");
}
