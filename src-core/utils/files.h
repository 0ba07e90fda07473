#pragma once

#include <cstdint>
#include <string>

namespace corvane
{
    // Size in bytes, or -1 when the file cannot be opened.
    int64_t getFilesize(std::string path);

    // The file's bytes unchanged; empty when it cannot be opened.
    std::string loadFileToString(std::string path);

    // Whether a path taken from a file or a user stays below the folder it is joined to:
    // not empty, relative, without a ".." component.
    bool isContainedRelativePath(const std::string &path);

    // Makes `folder` (and its parents) when it is not there and checks that files can be
    // created in it, before a run that would otherwise fail later, one file at a time. Throws
    // "Output folder <folder> is not a writable directory! (<reason>)".
    void requireWritableFolder(const std::string &folder);
} // namespace corvane
