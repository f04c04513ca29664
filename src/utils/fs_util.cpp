#include "utils/fs_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <memory>

namespace zorvik {

std::mutex& file_lock(const fs::path& path) {
    static std::mutex registry_mu;
    static auto* registry = new std::map<std::string, std::unique_ptr<std::mutex>>();
    std::lock_guard lock(registry_mu);
    auto& slot = (*registry)[path.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

fs::path temp_sibling(const fs::path& path) {
    fs::path tmp = path;
    tmp.replace_extension("tmp");
    return tmp;
}

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::expected<std::string, std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(os_error(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

int write_all(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

namespace {
std::expected<void, std::string> write_fd(int fd, std::string_view content) {
    if (int err = write_all(fd, content); err != 0) return std::unexpected(os_error(err));
    if (::fsync(fd) != 0) return std::unexpected(os_error(errno));
    return {};
}

std::expected<void, WriteFailure> finish(int fd, const fs::path& path, const fs::path& tmp,
                                         std::string_view content, bool remove_on_write_failure) {
    auto written = write_fd(fd, content);
    ::close(fd);
    if (!written) {
        if (remove_on_write_failure) ::unlink(tmp.c_str());
        return std::unexpected(WriteFailure{WriteStep::Write, written.error(), {}});
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        WriteFailure failure{WriteStep::Rename, os_error(errno), {}};
        if (::unlink(tmp.c_str()) != 0) failure.cleanup_failure = os_error(errno);
        return std::unexpected(failure);
    }
    return {};
}
}  // namespace

std::expected<void, WriteFailure> write_file_atomic(const fs::path& path, const fs::path& tmp,
                                                    std::string_view content, mode_t mode) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return std::unexpected(WriteFailure{WriteStep::Write, os_error(errno), {}});
    ::fchmod(fd, mode);
    return finish(fd, path, tmp, content, false);
}

std::expected<void, WriteFailure> write_file_atomic_unique(const fs::path& path, std::string_view content,
                                                           mode_t mode) {
    std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(WriteFailure{WriteStep::Write, os_error(errno), {}});
    ::fchmod(fd, mode);
    return finish(fd, path, fs::path(pattern), content, true);
}

}  // namespace zorvik
