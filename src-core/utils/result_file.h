#pragma once

// Results (frames, soft symbols) are written under "<name>.part" and take their name only
// once complete: a file under a result's name is always whole, whatever stopped a run.
// Every write and the close are checked; a failure throws naming the file and the reason.

#include <cstddef>
#include <fstream>
#include <string>

namespace corvane
{
    // Where a result is written until it is complete.
    std::string partialResultName(const std::string &name);

    // Opens `stream` on the partial name of `name`, truncating it; throws when it cannot.
    void openResult(std::ofstream &stream, const std::string &name);

    // Appends `size` bytes; on failure throws "Could not write <name>: <reason>", keeping
    // what was written under the partial name (and saying so) rather than losing it.
    void writeResult(std::ofstream &stream, const std::string &name, const void *data, size_t size);

    // Gives the complete partial file of `name` its name, replacing what was there; throws
    // "Could not rename <partial> to <name>: <reason>" when it cannot.
    void renamePartialResult(const std::string &name);

    // Closes the stream and gives the partial file its name, with a warning when that
    // replaces the result of an earlier run. Throws when the data cannot be completed.
    void commitResult(std::ofstream &stream, const std::string &name);
} // namespace corvane
