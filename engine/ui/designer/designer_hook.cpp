/*
 * Keeps the process's one hook in an atomic pointer, claimed by the constructor and given back by
 * the destructor, and passes save events to that hook's handler.
 */
#include "engine/ui/designer/designer_hook.h"

#include "engine/core/error.h"

#include <atomic>

namespace engine::ui {

namespace {
std::atomic<DesignerHook*> existingHook{nullptr};
} // namespace

DesignerHook::DesignerHook() {
    DesignerHook* expected = nullptr;
    // Testing and claiming are one atomic step, so two hooks constructed at the same time cannot
    // both succeed.
    if (!existingHook.compare_exchange_strong(expected, this))
        throw Error(ErrorKind::Host, "You already have one TfrDesigner component");
}

DesignerHook::~DesignerHook() {
    DesignerHook* self = this;
    // Clears the slot if it still holds this object.
    existingHook.compare_exchange_strong(self, nullptr);
}

DesignerHook* DesignerHook::current() {
    return existingHook.load();
}

bool DesignerHook::raiseSaveReport(Report& report, std::string& reportName, bool saveAs,
                                   bool& saved, bool designerOffersOpen) {
    if (!onSaveReport_)
        return false;
    // Restores the previous value also when the handler throws, and supports a handler that
    // opens another designer (nested events).
    struct Raising {
        bool& flag;
        bool previous;
        ~Raising() { flag = previous; }
    } raising{raisingDesignerOffersOpen_, raisingDesignerOffersOpen_};
    // Set once `raising` holds the old value to restore.
    raisingDesignerOffersOpen_ = designerOffersOpen;
    onSaveReport_(report, reportName, saveAs, saved);
    return true;
}

} // namespace engine::ui
