/*
 * Bounds the memory an image decode may take, and does the file work the codecs share: reading an
 * encoded image whole or in parts, and writing one through a partial file. The fixed bounds derive
 * from a single atomic limit, so changing it moves them together. A thread's budgets form a chain
 * from innermost_budget outwards through d_outer: a charge reaches each of them, and what is left
 * is the least that any has. On the writing side, save_with() hands a PartialOutput to an encoder
 * and commits it only if the encoder returned true, and result() then carries the name or the
 * reason.
 */
#include "image/io/io_common.h"
#include "image/io/image_io.h"

#include "core/logger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane
{
    namespace image
    {
        namespace
        {
            // 1 GiB of samples: a 16-bit RGBA product of 11585 x 11585 still fits.
            std::atomic<size_t> decode_limit{size_t(1) << 30};

            std::string longer_than_any_image(const std::string &what)
            {
                return what + " longer than the " + std::to_string(max_encoded_bytes()) + " bytes of the largest image read here";
            }
        } // namespace

        size_t max_decoded_bytes() { return decode_limit.load(); }
        // The other bounds are computed from the limit each time they are asked for, so a new
        // value counts from the next check on, in every thread.
        void set_max_decoded_bytes(size_t bytes) { decode_limit.store(bytes); }

        // The limit, a quarter more for framing and 1 MiB for headers: at 1 GiB that is 1073741824
        // + 268435456 + 1048576 = 1343225856 bytes.
        size_t max_encoded_bytes()
        {
            const size_t samples = decode_limit.load(), headers = size_t(1) << 20;
            const size_t framing = samples / 4;
            const size_t most = std::numeric_limits<size_t>::max();
            // The subtraction cannot wrap, as framing is at most a quarter of the largest size_t.
            // A sum that would overflow becomes that largest value.
            return samples > most - framing - headers ? most : samples + framing + headers;
        }

        namespace
        {
            // Kept per thread: a decode started on another thread neither sees nor charges the
            // budgets of this one.
            thread_local DecodeBudget *innermost_budget = nullptr;

            constexpr size_t uncountable = std::numeric_limits<size_t>::max();

            // Addition that stops at uncountable instead of wrapping to a small number that would
            // pass a bound. Once a sum is uncountable, adding more leaves it so.
            size_t plus(size_t a, size_t b) { return a > uncountable - b ? uncountable : a + b; }
        } // namespace

        // Remembers the enclosing budget before taking its place. Budgets must therefore end in
        // the reverse order of their creation, on the thread that made them, as locals in nested
        // scopes do; otherwise innermost_budget would point at a dead object.
        DecodeBudget::DecodeBudget(size_t bytes, const char *what) : d_bound(bytes), d_what(what), d_outer(innermost_budget) { innermost_budget = this; }

        // Only the link is undone: what was charged while this budget stood stays spent in the
        // outer ones.
        DecodeBudget::~DecodeBudget() { innermost_budget = d_outer; }

        // Recurses outwards, so an inner budget cannot grant more than those around it: with 50
        // bytes left of its own inside one that has 30, the answer is 30.
        size_t DecodeBudget::left() const
        {
            return d_outer == nullptr ? own_left() : std::min(own_left(), d_outer->left());
        }

        // Records and does not check: asking whether the bytes fit comes before, through left() or
        // too_large().
        void DecodeBudget::charge(size_t bytes)
        {
            for (DecodeBudget *b = this; b != nullptr; b = b->d_outer)
                b->d_spent = plus(b->d_spent, bytes);
        }

        // Marks every budget in the chain, including those that had room, so the holder of any of
        // them can learn of the refusal. A later refusal overwrites the figure.
        void DecodeBudget::note_refused(size_t bytes)
        {
            for (DecodeBudget *b = this; b != nullptr; b = b->d_outer)
                b->d_refused = bytes;
        }

        DecodeBudget *DecodeBudget::current() { return innermost_budget; }

        namespace io_detail
        {
            // Depths of 9 to 16 take two bytes a sample, so 1000 x 500 x 3 at 12 bits is 3000000
            // bytes. A depth outside 1 to 16 counts as uncountable.
            size_t sample_bytes(size_t width, size_t height, size_t channels, int depth)
            {
                if (depth <= 0 || depth > 16)
                    return uncountable;
                size_t bytes = depth > 8 ? 2 : 1;
                for (size_t f : {width, height, channels})
                {
                    // Dividing tests for overflow before the multiplication can wrap; a factor of
                    // zero must be kept out of the division.
                    if (f != 0 && bytes > uncountable / f)
                        return uncountable;
                    bytes *= f;
                }
                return bytes;
            }

            size_t decode_allowance()
            {
                const size_t limit = decode_limit.load();
                const DecodeBudget *budget = DecodeBudget::current();
                return budget == nullptr ? limit : std::min(limit, budget->left());
            }

            size_t max_working_bytes() { return decode_limit.load(); }

            size_t max_held_bytes()
            {
                const size_t limit = decode_limit.load();
                // Divides before multiplying so that the product cannot overflow, at the cost of
                // rounding the limit down to a multiple of 4. For 1 GiB: 268435456 x 7 =
                // 1879048192 bytes.
                return limit > uncountable / 7 * 4 ? uncountable : limit / 4 * 7;
            }

            std::string too_large(size_t width, size_t height, size_t channels, int depth, size_t working, size_t apart, size_t input)
            {
                const std::string shape = std::to_string(width) + " x " + std::to_string(height) + " x " + std::to_string(channels) + " samples of " +
                                          std::to_string(depth) + " bits";
                // Turned away before any sum: a zero dimension would count as 0 bytes and pass
                // every bound below.
                if (width == 0 || height == 0 || channels == 0 || depth <= 0 || depth > 16)
                    return "image too large or without samples: " + shape;
                const size_t samples = sample_bytes(width, height, channels, depth), within = plus(samples, working);
                // The sums build on one another: samples 100, working 20, apart 30 and input 10
                // give within 120, held 150 and needed 160. `beside`, 50 here, serves only the
                // message.
                const size_t beside = plus(working, apart), held = plus(within, apart), needed = plus(held, input);
                const size_t limit = decode_limit.load(), apart_bound = max_working_bytes(), held_bound = max_held_bytes(), input_bound = max_encoded_bytes();
                DecodeBudget *budget = DecodeBudget::current();
                // Without a budget nothing can exceed `left`, so the last refusal below is reached
                // only when `budget` is not null.
                const size_t left = budget == nullptr ? uncountable : budget->left();
                if (within <= limit && apart <= apart_bound && held <= held_bound && input <= input_bound && needed <= left)
                    return "";
                auto figure = [](size_t bytes) { return bytes == uncountable ? std::string("more than can be counted") : std::to_string(bytes) + " bytes"; };
                std::string why = "image too large: " + shape + (samples == uncountable ? " take more bytes than can be counted" : " take " + std::to_string(samples) + " bytes");
                if (beside > 0)
                    why += ", and decoding them " + figure(beside) + " more";
                if (input > 0)
                    why += ", beside the " + figure(input) + " they are decoded from";
                // From here the tests repeat those of the acceptance above, and the first bound
                // exceeded is the one named. With a limit of 1 GiB, 20000 x 20000 x 3 at 8 bits
                // takes 1200000000 bytes and stops here.
                if (within > limit)
                    return why + ", past the decode limit of " + std::to_string(limit) + " bytes";
                if (apart > apart_bound)
                    return why + ", past the " + std::to_string(apart_bound) + " bytes a decoder may hold beside the samples";
                if (held > held_bound)
                    return why + ", past the " + std::to_string(held_bound) + " bytes a decode may hold in all";
                if (input > input_bound)
                    return why + ", past the " + std::to_string(input_bound) + " bytes of the largest image read here";
                // The budget that has least left of its own is the one that refuses.
                const DecodeBudget *tightest = budget;
                // Only a strictly smaller remainder replaces the choice, so the inner budget is
                // named on a tie.
                for (const DecodeBudget *b = budget; b != nullptr; b = b->outer())
                    if (b->own_left() < tightest->own_left())
                        tightest = b;
                // The other bounds have all held by now, which is why this refusal alone is noted
                // in the budgets.
                budget->note_refused(needed);
                return why + ", past the " + std::to_string(left) + " bytes left of the " + std::to_string(tightest->bound()) + " that " + tightest->what();
            }

            void fail_decode(Image &image, const char *format, const std::string &what, const std::string &path)
            {
                image.clear();
                logger->error("%s: %s (%s)", format, what.c_str(), path.c_str());
            }

            std::string failed(Image &image, const std::string &why)
            {
                image.clear();
                return why;
            }

            // The reason is left empty because the partial file is expected to hold its own error,
            // which fail() prefers.
            bool PartialOutput::open(const char *line) { return d_file.open(d_path) || fail(line, ""); }

            // The first failure wins: a later call neither logs nor changes the reason, but still
            // discards the file. The constant false lets an encoder return the call directly.
            bool PartialOutput::fail(const std::string &line, const std::string &why)
            {
                if (d_error.empty())
                {
                    // The partial file's own error names the file that failed, which is not
                    // the path when something was in the partial file's place.
                    d_error = d_file.fail() ? d_file.error() : why;
                    logger->error("%s : %s: %s", line.c_str(), d_path.c_str(), d_error.c_str());
                }
                d_file.discard();
                return false;
            }

            // Sets the reason itself instead of going through fail(), which would log at error
            // level; the caller still gets a result that says why there is no file.
            bool PartialOutput::nothing_to_write(const char *line)
            {
                logger->trace("%s", line);
                d_error = "the image has no samples";
                return false;
            }

            bool PartialOutput::commit() { return d_file.commit(d_path) || failed_commit(); }

            bool PartialOutput::commitFirstFree(const std::string &base, const std::string &extension)
            {
                return d_file.commitFirstFree(base, extension) || failed_commit();
            }

            // The file's last bytes or its rename failed: the partial file's error says which,
            // naming both files.
            bool PartialOutput::failed_commit()
            {
                // Unlike fail(), this replaces any earlier reason. The fallback text is for a
                // commit that was refused while the partial file reports no failure of its own.
                d_error = d_file.fail() ? d_file.error() : "cannot write " + d_path + ": the image was not written";
                logger->error("%s", d_error.c_str());
                d_file.discard();
                return false;
            }

            SaveResult save_with(Writer write, Image &image, const std::string &path, bool fast, bool first_free, std::string *why_another_name)
            {
                // The number goes before the extension, so numbered files keep their type in
                // every file manager: out/x.png, out/x_2.png, out/x_3.png.
                const std::string ext = known_extension(path), stem = path.substr(0, path.size() - ext.size());
                // With first_free this name is only a first choice, used in messages:
                // commitFirstFree() gets the stem and extension and searches again, so the final
                // number can differ.
                PartialOutput out(first_free ? firstFreeName(stem, ext) : path);
                // Another writer (a second run into the same folder) may take the name meanwhile:
                // the image then goes under the next free one, never over theirs.
                if (write(image, out, fast))
                {
                    if (first_free)
                        out.commitFirstFree(stem, ext);
                    else
                        out.commit();
                }
                // A caller asking for the first free name expects a number, so only a save to a
                // fixed name has anything to explain.
                if (why_another_name != nullptr)
                    *why_another_name = first_free ? "" : whyItTookAnotherName(out.file(), path, KeptWording::IMAGE);
                return out.result();
            }

            SaveResult save_announced(Writer write, Image &image, const std::string &path, bool fast, bool first_free)
            {
                std::string why_another_name;
                SaveResult saved = save_with(write, image, path, fast, first_free, &why_another_name);
                // Nothing is logged here on failure, as PartialOutput has already done so. The
                // success line has to wait for the commit, which settles the name.
                if (!saved)
                    return saved;
                logger->info("Saving %s...", saved.name.c_str());
                if (!why_another_name.empty())
                    logger->warn("%s", why_another_name.c_str());
                return saved;
            }

            bool file_exists(const std::string &path)
            {
                // The error code keeps exists() from throwing; a path that cannot be examined then
                // counts as missing.
                std::error_code ec;
                return std::filesystem::exists(path, ec);
            }

            bool file_to_decode(Image &image, const char *format, const std::string &path)
            {
                if (!file_exists(path))
                    return false;
                // Only a plain file has a size to go by; anything else is left to the reader,
                // which refuses what it cannot read.
                struct stat st;
                // A failed stat() is not a refusal: the reader meets the same file and reports its
                // own reason.
                if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size > max_encoded_bytes())
                {
                    fail_decode(image, format, longer_than_any_image("the file is " + std::to_string((uint64_t)st.st_size) + " bytes,"), path);
                    return false;
                }
                return true;
            }
        } // namespace io_detail

        // Does not throw: a failure is kept in d_error, after which both read functions return 0,
        // so the caller must look at error() first.
        io_detail::ImageFile::ImageFile(const std::string &path)
        {
            // Not blocking: a named pipe planted at the name must not wait for a writer.
            d_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (d_fd < 0)
            {
                d_error = std::string("cannot open the file: ") + std::strerror(errno);
                return;
            }
            struct stat st;
            // Asks about the open descriptor, not the path, so the checks concern the very file
            // that will be read even if the name is given to another meanwhile.
            if (::fstat(d_fd, &st) != 0)
                d_error = std::string("cannot look at the file: ") + std::strerror(errno);
            else if (!S_ISREG(st.st_mode))
                d_error = "it is not a plain file";
            else if ((uint64_t)st.st_size > max_encoded_bytes())
                d_error = longer_than_any_image("the file is " + std::to_string((uint64_t)st.st_size) + " bytes,");
            else
                d_size = (uint64_t)st.st_size;
        }

        io_detail::ImageFile::~ImageFile()
        {
            // A file that was opened and then refused still holds its descriptor, so the test is
            // on d_fd and not on the error.
            if (d_fd >= 0)
                ::close(d_fd);
        }

        // Makes one successful read at most and loops only when a signal interrupts it, so fewer
        // bytes than asked do not mean the end. Zero can be the end, a failure or a `most` of
        // zero; error() tells a failure apart.
        size_t io_detail::ImageFile::read(void *into, size_t most)
        {
            while (d_error.empty() && most > 0)
            {
                const ssize_t n = ::read(d_fd, into, most);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    d_error = std::string("cannot read the file: ") + std::strerror(errno);
                return n > 0 ? (size_t)n : 0;
            }
            return 0;
        }

        // Unlike read(), keeps going until `most` bytes have come, so a short count means the end
        // or a failure. Bytes that came before a failure are still counted.
        size_t io_detail::ImageFile::read_at(uint64_t offset, void *into, size_t most)
        {
            size_t got = 0;
            while (d_error.empty() && got < most)
            {
                // `got` moves the buffer and the offset together: if 100 bytes are wanted from
                // 1000 and 60 come, the next call asks for 40 from 1060. pread() leaves the
                // position of read() alone.
                const ssize_t n = ::pread(d_fd, (char *)into + got, most - got, (off_t)(offset + got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    d_error = std::string("cannot read the file: ") + std::strerror(errno);
                if (n <= 0)
                    break;
                got += (size_t)n;
            }
            return got;
        }

        std::string read_image_file(const std::string &path, std::string &bytes)
        {
            bytes.clear();
            io_detail::ImageFile file(path);
            // The size said is only where to begin: one byte past the bound tells a file
            // that grew beyond it. Every read takes at least a byte or ends the loop.
            const size_t bound = max_encoded_bytes();
            // Adding one to the largest size_t would wrap to 0, and nothing would be read.
            const size_t most = bound == std::numeric_limits<size_t>::max() ? bound : bound + 1;
            if (file.error().empty())
                bytes.reserve(std::min<uint64_t>(file.stated_size(), most));
            char chunk[1 << 16];
            while (file.error().empty() && bytes.size() < most)
            {
                // The last piece is cut so that the total never passes `most`: with a bound of
                // 100000, full reads take 65536 and then 34465 bytes, and the total of 100001
                // shows the file is too long.
                const size_t n = file.read(chunk, std::min(sizeof(chunk), most - bytes.size()));
                if (n == 0)
                    break;
                bytes.append(chunk, n);
            }
            std::string why = file.error();
            if (why.empty() && bytes.size() > bound)
                why = longer_than_any_image("the file is");
            // Swapping with an empty string gives the memory back, which clear() need not do, and
            // no partly read image is left beside an error.
            if (!why.empty())
                std::string().swap(bytes);
            return why;
        }
    } // namespace image
} // namespace corvane
