// Real nginx (Debian's /usr/sbin/nginx) serving one folder on 127.0.0.1 for a test.
//
//   NginxServer nginx(folder);           // starts it, or throws with nginx's error log
//   get("http://127.0.0.1:" + std::to_string(nginx.port()) + "/file");
//
// nginx keeps connections alive after each answer, answers a range that starts at the file's
// size with 416 and a Content-Range line, and merges a leading double slash of the path.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace testsupport {

class NginxServer {
public:
    static constexpr const char* kBinary = "/usr/sbin/nginx";
    static bool available(); // the binary exists

    // Serves `root` on a free loopback port. Its pid file, logs and temporary folders live in
    // a work folder of its own. The workers run as nobody, so `root` and everything in it are
    // made world-readable and each folder above it is given search permission for others.
    // Files added to `root` later must be world-readable too (0644).
    explicit NginxServer(std::filesystem::path root);
    // Stops nginx (waiting for it to exit) and removes the work folder.
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int port() const { return port_; }
    // The text of nginx's error log so far, for failure messages.
    std::string errorLog() const;

private:
    bool start();
    void stop();

    std::filesystem::path root_;
    std::filesystem::path work_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace testsupport
