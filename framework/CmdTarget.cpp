/*
 * Routes a message to the member function bound to it: the virtual GetMessageTable gives the table
 * to start from, Find follows the base links, and Invoke calls the handler by its signature.
 */
#include "framework/CmdTarget.h"

namespace fw {

bool MessageEntry::Matches(UINT candidate, WPARAM wParam) const {
    if (candidate != message) return false;
    if (message != WM_COMMAND) return true;
    // A command's wParam carries the notification code in its high word and the control id in its
    // low word.
    return HIWORD(wParam) == code && LOWORD(wParam) == id;
}

const MessageEntry* MessageTable::Find(UINT message, WPARAM wParam) const {
    // The object's own table comes before its bases, so a derived entry overrides theirs.
    for (const MessageTable* table = this; table; table = table->base) {
        for (std::size_t i = 0; i < table->count; ++i) {
            if (table->entries[i].Matches(message, wParam)) return &table->entries[i];
        }
    }
    return nullptr;
}

}  // namespace fw

namespace {

LRESULT Invoke(CCmdTarget& target, const fw::Handler& handler, WPARAM wParam, LPARAM lParam) {
    if (auto plain = std::get_if<fw::PlainHandler>(&handler)) {
        (target.**plain)();
        return 0;
    }
    if (auto withValues = std::get_if<fw::UintLparamHandler>(&handler)) {
        (target.**withValues)(static_cast<UINT>(wParam), lParam);
        return 0;
    }
    // The icon handle itself becomes the message's result, where the other kinds answer 0.
    return reinterpret_cast<LRESULT>((target.*std::get<fw::IconHandler>(handler))());
}

}  // namespace

const fw::MessageTable CCmdTarget::messageTable{nullptr};

const fw::MessageTable& CCmdTarget::GetMessageTable() const {
    return messageTable;
}

bool CCmdTarget::DispatchToTables(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    const fw::MessageEntry* entry = GetMessageTable().Find(message, wParam);
    if (!entry) return false;
    result = Invoke(*this, entry->handler, wParam, lParam);
    return true;
}
