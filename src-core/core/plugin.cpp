/*
 * Finds plugin files, vets them, opens them and keeps the objects they hand out. loadPlugins()
 * takes the directories from getPluginDirectories() and gives them to loadPluginsFrom(), which
 * walks them and calls loadPlugin() for each candidate file. An empty pointer from loadPlugin() is
 * a final refusal, while an exception puts the file on a list that is tried again after the walk.
 * The event bus must exist before a plugin loads, because loadPlugin() asks it for the next
 * handler id so that the handlers of a failed init() can be withdrawn.
 */
#include "core/plugin.h"
#include "core/event_bus.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/resources.h"
#include "core/task_scheduler.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace corvane
{
    // Created together, in this order, so that they are destroyed in the reverse order:
    // the scheduler's thread (which fires events into plugins) stops first, then the
    // plugins go while the bus they may unregister from still exists, then the bus.
    std::shared_ptr<EventBus> eventBus = std::make_shared<EventBus>();
    std::map<std::string, std::shared_ptr<Plugin>> loaded_plugins;
    namespace
    {
        // Plugins whose identifier was already taken. Their init() has run and the handlers
        // it registered stay on the bus, so the objects those handlers may point into must
        // live as long as the stored plugins do.
        std::vector<std::shared_ptr<Plugin>> unstored_plugins;

        // The first plugin to claim an identifier keeps it, since emplace() never replaces an
        // entry. `plugin` is handed to emplace() as a copy, so it still holds the object when the
        // identifier turns out to be taken and it has to be moved to the other list.
        void store(std::map<std::string, std::shared_ptr<Plugin>> &plugins, const std::string &id, std::shared_ptr<Plugin> plugin)
        {
            if (!plugins.emplace(id, plugin).second)
                unstored_plugins.push_back(std::move(plugin));
        }
    } // namespace
    std::shared_ptr<TaskScheduler> taskScheduler = std::make_shared<TaskScheduler>();

    namespace
    {
#if defined(__x86_64__)
        constexpr int NATIVE_MACHINE = EM_X86_64;
#elif defined(__aarch64__)
        constexpr int NATIVE_MACHINE = EM_AARCH64;
#elif defined(__i386__)
        constexpr int NATIVE_MACHINE = EM_386;
#elif defined(__arm__)
        constexpr int NATIVE_MACHINE = EM_ARM;
#elif defined(__riscv)
        constexpr int NATIVE_MACHINE = EM_RISCV;
#elif defined(__powerpc64__)
        constexpr int NATIVE_MACHINE = EM_PPC64;
#elif defined(__s390x__)
        constexpr int NATIVE_MACHINE = EM_S390;
#else
#error "Name this machine's ELF e_machine value"
#endif
        // Checked beside the machine number because that number alone does not settle the word
        // size: EM_RISCV, for one, stands for both 32-bit and 64-bit files.
        constexpr unsigned char NATIVE_CLASS = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        constexpr unsigned char NATIVE_DATA = ELFDATA2LSB;
#else
        constexpr unsigned char NATIVE_DATA = ELFDATA2MSB;
#endif

        // Why dlopen() must not be given this file, or empty when it may. dlopen() maps the
        // loadable segments and touches them: one that reaches past the end of the file (an
        // interrupted copy) raises SIGBUS inside it, where no error handling can catch it.
        std::string unloadableReason(const std::string &path)
        {
            std::ifstream file(path, std::ios::binary);
            if (!file)
                return ""; // dlopen() reports a missing or unreadable file itself
            file.seekg(0, std::ios::end);
            const uint64_t size = (uint64_t)file.tellg();
            file.seekg(0);

            ElfW(Ehdr) header;
            if (size < sizeof(header) || !file.read((char *)&header, sizeof(header)) ||
                std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
                return "not an ELF file";
            if (header.e_ident[EI_CLASS] != NATIVE_CLASS || header.e_ident[EI_DATA] != NATIVE_DATA || header.e_machine != NATIVE_MACHINE)
                return "not for this machine";
            if (header.e_type != ET_DYN)
                return "not a shared object";
            // The loop below reads the headers back to back as ElfW(Phdr), so a file with another
            // entry size would be read out of step.
            if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0)
                return "no usable program headers";
            // The offset is tested first so that the subtraction cannot wrap below zero. With
            // 56-byte headers, a file of 1000 bytes, e_phoff 64 and 20 headers need 1120 bytes
            // where 936 are left, so the file is refused.
            if (header.e_phoff > size || (uint64_t)header.e_phnum * sizeof(ElfW(Phdr)) > size - header.e_phoff)
                return "program headers lie beyond the end of the file";

            file.seekg((std::streamoff)header.e_phoff);
            for (int i = 0; i < header.e_phnum; i++)
            {
                ElfW(Phdr) segment;
                if (!file.read((char *)&segment, sizeof(segment)))
                    return "cannot be read";
                // The same wrap-free form: in a file of 10000 bytes, a segment at offset 4096 with
                // p_filesz 8192 exceeds the 5904 bytes left. p_memsz is not compared, as it may
                // rightly be larger than p_filesz: the rest is zero-filled memory that has no
                // bytes in the file.
                if (segment.p_type == PT_LOAD && (segment.p_offset > size || segment.p_filesz > size - segment.p_offset))
                    return "a loadable segment lies beyond the end of the file";
            }
            return "";
        }
    } // namespace

    // The order is a priority: loadPluginsFrom() skips a file whose stem was already loaded during
    // its walk, so an earlier directory wins over a later one.
    std::vector<std::string> getPluginDirectories()
    {
        std::vector<std::string> candidates;
        std::string exe = getExecutableDir();
        if (!exe.empty())
        {
            candidates.push_back((std::filesystem::path(exe) / "plugins").string());
            candidates.push_back((std::filesystem::path(exe) / ".." / "lib" / "tessary" / "plugins").string());
            candidates.push_back((std::filesystem::path(exe) / ".." / "lib64" / "tessary" / "plugins").string());
        }
        if (!LIBPATH.empty())
            candidates.push_back((std::filesystem::path(LIBPATH) / "plugins").string());
        if (workingDirOverridesAllowed())
            candidates.push_back("./plugins");

        std::vector<std::string> dirs;
        for (auto &candidate : candidates)
        {
            std::error_code ec;
            if (!std::filesystem::is_directory(candidate, ec) || ec)
                continue;
            std::string resolved = candidate;
            // Different spellings of one directory must compare equal. With the executable in
            // /opt/x/bin, the "../lib/tessary" candidate and the one from LIBPATH can both resolve
            // to /opt/x/lib/tessary/plugins, which is then listed once. If resolving fails, the
            // candidate is kept as spelled.
            std::filesystem::path canonical = std::filesystem::weakly_canonical(candidate, ec);
            if (!ec)
                resolved = canonical.string();
            bool seen = false;
            for (auto &d : dirs)
                seen |= d == resolved;
            if (!seen)
                dirs.push_back(resolved);
        }
        return dirs;
    }

    void loadPluginsFrom(const std::vector<std::string> &directories, std::map<std::string, std::shared_ptr<Plugin>> &plugins)
    {
        std::vector<std::string> failed;
        if (directories.empty())
            logger->critical("No valid plugin directory found!");

        // A stem enters this set only after its plugin has loaded. A file that was refused or
        // threw therefore does not keep a file of the same name in a later directory from being
        // tried.
        std::set<std::string> loaded_stems;
        for (auto &dir : directories)
        {
            logger->info("Loading plugins from %s", dir.c_str());
            std::error_code ec;
            std::filesystem::recursive_directory_iterator it(dir, ec), end;
            if (ec)
            {
                logger->critical("%s", ec.message().c_str());
                continue;
            }
            // increment(ec) reports through `ec` instead of throwing. An error ends the walk of
            // this directory only; it is logged after the loop, and the next directory still gets
            // its turn.
            for (; it != end; it.increment(ec))
            {
                if (ec)
                    break;
                // Kept apart from `ec`, so that one entry whose type cannot be read is skipped
                // without counting as a failure of the walk.
                std::error_code type_ec;
                if (!std::filesystem::is_regular_file(it->path(), type_ec) || it->path().extension() != ".so")
                    continue;
                std::string stem = it->path().stem().string();
                if (loaded_stems.count(stem))
                {
                    logger->warn("Skipping duplicate plugin : %s", stem.c_str());
                    continue;
                }
                try
                {
                    std::shared_ptr<Plugin> plugin = loadPlugin(it->path().string());
                    if (plugin)
                    {
                        std::string id = plugin->getID();
                        logger->trace("Loaded plugin : %s!", id.c_str());
                        store(plugins, id, plugin);
                        loaded_stems.insert(stem);
                    }
                }
                catch (...)
                {
                    // Nothing is logged yet, because a later pass may succeed; the reason is
                    // reported only if the last pass fails too.
                    failed.push_back(it->path().string());
                }
            }
            if (ec)
                logger->critical("%s", ec.message().c_str());
        }

        // Each pass retries just what the one before left over. If C needs B, B needs A and the
        // walk meets them as C, B, A, only A loads at first; pass 0 fails on C and loads B, and
        // pass 1 loads C. The passes end early once the list is empty, and after ten the remaining
        // files are given up.
        for (int pass = 0; pass < 10 && !failed.empty(); pass++)
        {
            std::vector<std::string> still_failing;
            for (auto &path : failed)
            {
                try
                {
                    std::shared_ptr<Plugin> plugin = loadPlugin(path);
                    // An empty pointer is not put back on the list: loadPlugin() has already
                    // logged the refusal, and another pass would not change it.
                    if (plugin)
                        store(plugins, plugin->getID(), plugin);
                }
                catch (std::exception &e)
                {
                    still_failing.push_back(path);
                    if (pass == 9)
                        logger->error("%s", e.what());
                }
                catch (...)
                {
                    still_failing.push_back(path);
                    if (pass == 9)
                        logger->error("Plugin %s threw an unknown exception", path.c_str());
                }
            }
            failed = still_failing;
        }

        if (plugins.empty())
        {
            logger->warn("No Plugins loaded!");
        }
        else
        {
            logger->debug("Loaded plugins (%d) : ", (int)plugins.size());
            for (auto &entry : plugins)
                logger->debug(" - %s", entry.first.c_str());
        }
        if (!failed.empty())
        {
            logger->warn("The following plugins failed to load :");
            for (auto &path : failed)
                logger->warn(" - %s", std::filesystem::path(path).stem().string().c_str());
        }
    }
} // namespace corvane

// Until loader() has returned an object, each failure after the open closes the library again.
// From then on it stays open, since the object's virtual functions and destructor are code inside
// it.
std::shared_ptr<corvane::Plugin> loadPlugin(std::string path)
{
    using corvane::corvane_exception_t;
    logger->trace("Loading plugin %s...", path.c_str());

    std::string unloadable = corvane::unloadableReason(path);
    if (!unloadable.empty())
    {
        logger->error("Refusing plugin %s: %s", path.c_str(), unloadable.c_str());
        return nullptr;
    }

    // With RTLD_LAZY a missing function does not fail here but at its first call; missing
    // variables are still reported at once.
    void *library = dlopen(path.c_str(), RTLD_LAZY);
    if (library == nullptr)
    {
        const char *err = dlerror();
        throw TESSARY_ERROR("Error loading " + path + "! Error : " + (err ? err : "unknown"));
    }

    // Clears any older error, so that what dlerror() returns after dlsym() belongs to that lookup.
    dlerror();
    void *loader_symbol = dlsym(library, "loader");
    const char *err = dlerror();
    if (loader_symbol == nullptr)
    {
        // Copied before dlclose(), which may overwrite or free the text that `err` points to.
        std::string reason = err ? err : "symbol \"loader\" not found";
        dlclose(library);
        throw TESSARY_ERROR("Not a valid plugin: " + path + " (" + reason + ")");
    }

    dlerror();
    void *abi_symbol = dlsym(library, "CORVANE_ABI_VERSION");
    err = dlerror();
    if (err != nullptr || abi_symbol == nullptr)
    {
        logger->error("Error loading ABI symbol from plugin! : %s", err ? err : "symbol is null");
        dlclose(library);
        return nullptr;
    }
    // Compared before loader() is called, so no object built against another Plugin interface is
    // ever created or used through this one.
    if (*(const int *)abi_symbol != corvane::PLUGIN_ABI_VERSION)
    {
        logger->warn("Plugin ABI mismatch!");
        dlclose(library);
        return nullptr;
    }

    auto loader = (corvane::Plugin * (*)()) loader_symbol;
    corvane::Plugin *raw = loader();
    if (raw == nullptr)
    {
        dlclose(library);
        throw TESSARY_ERROR("Plugin " + path + " loader() returned null!");
    }
    std::shared_ptr<corvane::Plugin> plugin(raw);

    // A plugin whose init() fails must not leave handlers behind that point into an
    // object we are about to destroy: remove whatever it registered. The library stays
    // open (code of it may still be referenced) but the object goes.
    uint64_t first_handler = corvane::eventBus->peek_next_id();
    std::string id;
    try
    {
        plugin->init();
        // Inside the try block so that a getID() that throws is cleaned up like a failing init().
        id = plugin->getID();
    }
    catch (...)
    {
        // Must come before the rethrow: leaving the function destroys `plugin`, and the bus would
        // then hold handlers into a dead object.
        corvane::eventBus->unregister_handlers_from(first_handler);
        throw;
    }
    logger->trace("Plugin %s loaded!", id.c_str());
    return plugin;
}

void loadPlugins(std::map<std::string, std::shared_ptr<corvane::Plugin>> &plugins)
{
    corvane::loadPluginsFrom(corvane::getPluginDirectories(), plugins);
}
