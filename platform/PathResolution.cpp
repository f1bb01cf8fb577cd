/*
 * Builds absolute path text in two ways. standardizedPath works on text alone: it drops "."
 * components, empty components and ".." components, taking relative paths against the working
 * directory. resolvedPath walks a standardized path one component at a time with lstat and splices
 * each symbolic link's target into a queue of pending components, as a kernel lookup does. Both
 * split text with appendComponents and rebuild it with joined. A walk gives up once it meets more
 * links than kMaximumLinks.
 */
#include "platform/PathResolution.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace morvanta::platform {
namespace {

// The kernel's own limit on links followed in one lookup (MAXSYMLINKS).
constexpr int kMaximumLinks = 40;

// Splits on '/' and drops empty pieces, so "//a///b" yields "a", "b". With atFront the pieces go
// ahead of what is already queued, in their own order, so a link's target is walked before the
// rest of the path. "." and ".." are passed through for the caller to fold.
void appendComponents(std::string_view text, std::deque<std::string>& into, bool atFront) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // "<=" lets an empty text run the loop once: find returns npos, stop equals start, and nothing
    // is added.
    while (start <= text.size()) {
        const std::size_t end = text.find('/', start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > start) {
            parts.emplace_back(text.substr(start, stop - start));
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    if (atFront) {
        into.insert(into.begin(), parts.begin(), parts.end());
    } else {
        into.insert(into.end(), parts.begin(), parts.end());
    }
}

// An empty list stands for the root. Otherwise each component gets a leading '/', so {"a","b"}
// gives "/a/b" with no trailing separator.
std::string joined(const std::vector<std::string>& components) {
    if (components.empty()) {
        return "/";
    }
    std::string text;
    for (const auto& component : components) {
        text += '/';
        text += component;
    }
    return text;
}

// readlink neither terminates nor reports truncation, so a result that fills the buffer may be cut
// short. The buffer doubles (256, 512, ...) until the length is strictly below its size. Any
// readlink failure sets ok to false.
std::string readLink(const std::string& path, bool& ok) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            ok = false;
            return {};
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            ok = true;
            return target;
        }
        target.resize(target.size() * 2);
    }
}

}  // namespace

std::string displayPath(const std::filesystem::path& path) {
    std::string text = path.string();
    // Stopping at size 1 keeps a leading '/': "///" becomes "/", and "" stays "".
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::string standardizedPath(const std::filesystem::path& path) {
    std::filesystem::path absolute = path;
    if (!absolute.is_absolute()) {
        std::error_code ignored;
        // With the error_code overload a failure yields an empty path, and the path is then taken
        // against "/" instead; "x" would become "/x".
        absolute = std::filesystem::absolute(path, ignored);
        if (absolute.empty()) {
            absolute = std::filesystem::path("/") / path;
        }
    }
    std::deque<std::string> pending;
    appendComponents(absolute.string(), pending, false);
    std::vector<std::string> kept;
    for (const auto& component : pending) {
        if (component == ".") {
            continue;
        }
        // ".." at the root is dropped, so "/../.." gives "/".
        if (component == "..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
            continue;
        }
        kept.push_back(component);
    }
    return joined(kept);
}

std::optional<std::string> resolvedPath(const std::string& standardized) {
    std::deque<std::string> pending;
    appendComponents(standardized, pending, false);
    std::vector<std::string> resolved;
    // After the first lstat failure, later components are pushed without being examined, while "."
    // and ".." are still folded.
    bool examining = true;
    int linksFollowed = 0;
    while (!pending.empty()) {
        std::string component = std::move(pending.front());
        pending.pop_front();
        if (component == ".") {
            continue;
        }
        if (component == "..") {
            // The prefix is already free of links, so its textual parent is its real one.
            if (!resolved.empty()) {
                resolved.pop_back();
            }
            continue;
        }
        resolved.push_back(std::move(component));
        if (!examining) {
            continue;
        }
        const std::string candidate = joined(resolved);
        struct stat status {};
        if (::lstat(candidate.c_str(), &status) != 0) {
            examining = false;
            continue;
        }
        if (!S_ISLNK(status.st_mode)) {
            continue;
        }
        bool ok = false;
        const std::string target = readLink(candidate, ok);
        // linksFollowed counts every link met in this walk, so a 41st link, or a loop such as a ->
        // b -> a, ends with nullopt.
        if (!ok || ++linksFollowed > kMaximumLinks) {
            return std::nullopt;
        }
        // The link's own name leaves the prefix. An absolute target restarts from the root, and a
        // relative one is walked from the link's directory, which is what resolved now holds.
        resolved.pop_back();
        if (!target.empty() && target.front() == '/') {
            resolved.clear();
        }
        appendComponents(target, pending, true);
    }
    return joined(resolved);
}

}  // namespace morvanta::platform
