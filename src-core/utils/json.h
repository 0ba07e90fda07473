#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Documents kept on disk as JSON or CBOR, and the "difference against defaults" pair that
// stores only what a user changed.

// The members of `current` that differ from `defaults`, recursively through objects:
// changed leaves whole, changed objects as nested differences, members missing from
// `current` as null. Null when nothing differs.
nlohmann::ordered_json perform_json_diff(nlohmann::ordered_json defaults, nlohmann::ordered_json current);

// `defaults` with a difference applied: leaves replace, objects merge member by member,
// null removes a member the defaults hold. Members only the difference holds are appended.
nlohmann::ordered_json merge_json_diffs(nlohmann::ordered_json defaults, nlohmann::ordered_json diff);

// Null when nothing exists at `path` (nor a folder on its way); comments are skipped. Text
// that is not JSON throws the library's parse error naming the file; a document nested
// deeper than 512 levels, a folder, or a file that cannot be opened or read throws
// corvane::corvane_exception_t naming the file and the system's reason. A named pipe is read
// as any reader reads it, once its writer comes (a document handed over as `<(command)`).
nlohmann::ordered_json loadJsonFile(std::string path);
// loadJsonFile() for a file of another's making, held as a received document of its kind is: a
// file longer than `max_bytes` is refused unread (a stream once that much came through it), and
// a document that would take more than `max_memory` is refused as parseReceivedJson() refuses
// one, each naming the file and the bound.
nlohmann::ordered_json loadJsonFile(std::string path, uint64_t max_bytes, size_t max_memory);
// The same for a document a run reads as it goes on, which may come through a named pipe
// whose writer is late or never comes: the wait for the writer says what comes through it as
// `what` ("the VFO list"), and it (like each wait for the next bytes of a stream) ends once
// `give_up` holds, throwing corvane::corvane_exception_t "Stopped reading <path> ...".
nlohmann::ordered_json loadJsonFile(std::string path, uint64_t max_bytes, size_t max_memory, const std::string &what, const std::function<bool()> &give_up);
// loadJsonFile() for the configuration read at start-up: only a plain file is read (a named
// pipe would hold the start, help included, until someone writes to it), it must hold an
// object (or null, all a save of no differences leaves), and every failure throws
// corvane::corvane_exception_t naming the file and the reason.
nlohmann::ordered_json loadJsonConfigFile(std::string path);
// loadJsonFile() on text already read; `source` names it in errors.
nlohmann::ordered_json parseJsonDocument(const std::string &text, const std::string &source);
// The same, held as a received document is: strict about what follows the value (nothing
// but blanks and comments), and refused as parseReceivedJson() refuses one past `max_memory`
// ("<source> needs more than N bytes of memory"). What the document takes is told in
// `memory_taken`.
nlohmann::ordered_json parseJsonDocument(const std::string &text, const std::string &source, size_t max_memory, size_t &memory_taken);
// Text received from elsewhere (a server's reply), read as strictly as the JSON library's own
// parse reads it (no comments, nothing after the value; the same parse errors), but built as
// loadJsonFile() builds a file: a document nested deeper than `max_depth` levels throws
// corvane::corvane_exception_t "<source> is nested deeper than N levels" at its first level
// too many, having cost no more than those levels. A document that would take more than
// `max_memory` bytes is refused as parseSortedCborDocument() refuses one ("<source> needs more
// than N bytes of memory"), what was built of it freed a value at a time; receivedJsonMemory()
// sizes it from the reply's download bound.
nlohmann::json parseReceivedJson(std::string_view text, const std::string &source, size_t max_memory, size_t max_depth = 512);
nlohmann::ordered_json parseReceivedOrderedJson(std::string_view text, const std::string &source, size_t max_memory, size_t max_depth = 512);
// What the document of a JSON reply of up to `download_bound` bytes may take in memory: four
// times the bound. A document of named texts takes some ten times its text (the whole
// Earth-orientation series since 1973, 12 MB of text, takes 120 MB), so a real reply of two
// fifths of its bound still reads, and one of millions of tiny values (empty objects take
// some 27 times their text) is refused long before it takes gigabytes.
size_t receivedJsonMemory(uint64_t download_bound);
// Decodes the whole file strictly; objects come back with their keys in ascending order.
// Bytes that are not one CBOR item throw the library's parse error (callers name the file);
// a missing file throws corvane::corvane_exception_t "Could not open <path>", and a folder or
// a file that cannot be read one naming the file and the system's reason.
nlohmann::ordered_json loadCborFile(std::string path);
// loadCborFile() on bytes already read; `source` names them in errors. Documents nested
// deeper than 512 levels are refused.
nlohmann::ordered_json parseCborDocument(const uint8_t *data, size_t size, const std::string &source);
// The same, for callers that keep the document sorted: no copy is made. A document that
// would take more than `max_memory` bytes as it is built (a value some sixteen however few it
// took in the bytes, a text, list or object more on the heap) is refused as it reaches them,
// and a list or object that announces more values than fit before any of them is built.
// Given `memory_taken`, what the document read takes is told there, counted so.
nlohmann::json parseSortedCborDocument(const uint8_t *data, size_t size, const std::string &source, size_t max_memory = SIZE_MAX,
                                       size_t *memory_taken = nullptr);
// loadCborFile() for a file of another's making, held as loadJsonFile(path, max_bytes,
// max_memory) holds one and kept sorted as parseSortedCborDocument() keeps it. Only a plain
// file is read: its reader is a panel's file queue or a command, which a named pipe nobody
// writes to would hold for good.
nlohmann::json loadSortedCborFile(std::string path, uint64_t max_bytes, size_t max_memory);
// Flowgraph files, the DSP and the processing editors' alike, are read through these two
// alone, held as a local product is: a file longer than FLOWGRAPH_FILE_BYTES is refused
// unread, and a document that would take more than FLOWGRAPH_DOCUMENT_MEMORY as it is built
// (one of millions of empty maps) as it reaches it, each naming the file (or `source`) and
// the bound. A node's settings are numbers and short texts, the most of them a notch bank's
// 500 notches (34 KB of CBOR, 146 KB as a document): a flowgraph of as many nodes as it may
// hold (1,024), each such a bank, is a file of 35 MB whose document takes 143 MiB. Kept
// sorted: no copy is made. Bytes that are not one CBOR item throw the library's parse error;
// see loadSortedCborFile() for the rest.
inline constexpr uint64_t FLOWGRAPH_FILE_BYTES = uint64_t(64) << 20;
inline constexpr size_t FLOWGRAPH_DOCUMENT_MEMORY = size_t(256) << 20;
nlohmann::json loadFlowgraphDocument(const std::string &path);
nlohmann::json parseFlowgraphDocument(const uint8_t *data, size_t size, const std::string &source);

// Empties a document. The library's own teardown moves every value of a list or object aside
// before freeing it, so a list of millions is held twice as it goes; this holds no more than
// one value per level of nesting.
void releaseDocument(nlohmann::json &document);
void releaseDocument(nlohmann::ordered_json &document);

// Both writers replace the file whole, through corvane::writeFileAtomically (utils/result_file.h),
// so a failed save never leaves a truncated file behind. Failures throw
// corvane::corvane_exception_t. `private_file` creates the file readable by its owner only.
void saveJsonFile(std::string path, nlohmann::ordered_json document, bool private_file = false);
void saveCborFile(std::string path, nlohmann::ordered_json document);
