// Shared pieces of the core's tests: a check view that records what it is told, and a core
// whose application folder is a fresh temporary folder and whose server is the scripted one.
#pragma once

#include "tests/support/scripted_http_server.h"
#include "tests/support/temp_folder.h"
#include "updater/check_view.h"
#include "updater/kelvane_core.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvanetest {

// Records every call as text: "status:<text>" or "progress:<n>".
class RecordingCheckView : public kelvane::CheckView {
public:
    void setCheckStatus(const std::string& text) override { calls.push_back("status:" + text); }
    void setCheckProgress(int position) override {
        calls.push_back("progress:" + std::to_string(position));
    }
    std::vector<std::string> calls;
};

struct CoreOnScriptedServer {
    explicit CoreOnScriptedServer(kelvane::Timeouts timeouts = {}, bool requireSha256 = false)
        : core(app.slashed(),
               kelvane::Settings::For("127.0.0.1", server.port(), "vendor.example", requireSha256),
               &view, timeouts) {}

    testsupport::TempFolder app;
    testsupport::ScriptedHttpServer server;
    RecordingCheckView view;
    kelvane::TKelvaneCore core;
};

} // namespace kelvanetest
