/*
 * Runs nginx as a child process on a configuration generated into a temporary work folder, after
 * opening up the permissions of the served folder. The constructor tries start() up to three
 * times, each with a fresh port, and throws with the error log when none succeeds. The methods
 * share pid_: -1 means there is no child to signal or reap, and start() leaves it so whenever it
 * fails.
 */
#include "tests/support/nginx_server.h"

#include "tests/support/loopback_port.h"
#include "tests/support/temp_folder.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Workers run as nobody: everything under root readable, every folder above it searchable.
void makeReadableByWorkers(const fs::path& root) {
    // Failures are ignored, so a path owned by another user may keep its mode. Bits are only
    // added: a 0600 file becomes 0644 and a 0700 folder 0755.
    auto addBits = [](const fs::path& p, fs::perms bits) {
        std::error_code error;
        fs::permissions(p, bits, fs::perm_options::add, error);
    };
    const fs::perms read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms search = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    addBits(root, read | search);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        addBits(it->path(), it->is_directory() ? read | search : read);
    // Others get search without read here, enough to pass through a folder but not to list it. For
    // /tmp/a/site the loop changes /tmp/a and /tmp, then stops at the root.
    for (fs::path p = root.parent_path(); p != p.root_path() && !p.empty(); p = p.parent_path())
        addBits(p, fs::perms::others_exec);
}

} // namespace

bool NginxServer::available() {
    return ::access(kBinary, X_OK) == 0;
}

NginxServer::NginxServer(fs::path root) : root_(fs::absolute(std::move(root))) {
    // mkdtemp replaces the X characters in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "tavora-nginx-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("nginx fixture: cannot create its work folder");
    work_ = pattern;
    makeReadableByWorkers(root_);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (start())
            return;
    }
    // Read before the work folder goes, since the log lies in it. A constructor that throws gets
    // no destructor call, so the folder is removed here.
    std::string log = errorLog();
    std::error_code error;
    fs::remove_all(work_, error);
    throw std::runtime_error("nginx did not start:\n" + log);
}

NginxServer::~NginxServer() {
    stop();
    std::error_code error;
    fs::remove_all(work_, error);
}

std::string NginxServer::errorLog() const {
    return readFile(work_ / "error.log");
}

bool NginxServer::start() {
    port_ = freeLoopbackPort();
    const std::string w = work_.string();
    fs::create_directories(work_ / "temp");
    {
        // The inner block closes the file, and so flushes it, before nginx reads it.
        std::ofstream conf(work_ / "nginx.conf", std::ios::trunc);
        // With the daemon off nginx stays in the foreground, so pid_ is its master process and can
        // be waited for and signalled.
        conf << "daemon off;\n"
             << "worker_processes 1;\n"
             << (::geteuid() == 0 ? "user nobody nogroup;\n" : "") << "pid " << w << "/nginx.pid;\n"
             << "error_log " << w << "/error.log warn;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n"
             << "    access_log off;\n"
             << "    client_body_temp_path " << w << "/temp/body;\n"
             << "    proxy_temp_path " << w << "/temp/proxy;\n"
             << "    fastcgi_temp_path " << w << "/temp/fastcgi;\n"
             << "    uwsgi_temp_path " << w << "/temp/uwsgi;\n"
             << "    scgi_temp_path " << w << "/temp/scgi;\n"
             << "    default_type application/octet-stream;\n"
             << "    sendfile on;\n"
             << "    server {\n"
             << "        listen 127.0.0.1:" << port_ << ";\n"
             << "        server_name _;\n"
             << "        root " << root_.string() << ";\n"
             << "    }\n"
             << "}\n";
    }
    const std::string conf = w + "/nginx.conf";
    const std::string log = w + "/error.log";
    // The -e option sends messages from before the configuration is read to the same log, so
    // errorLog() has them.
    const char* argv[] = {kBinary, "-p", w.c_str(), "-e", log.c_str(), "-c", conf.c_str(), nullptr};
    if (::posix_spawn(&pid_, kBinary, nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
        0) {
        pid_ = -1;
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1; // exited: most likely the port was taken meanwhile
            return false;
        }
        if (acceptsOnLoopback(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
}

void NginxServer::stop() {
    if (pid_ < 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // waitpid returns 0 while nginx still runs; once it has exited, the same call reaps it.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

} // namespace testsupport
