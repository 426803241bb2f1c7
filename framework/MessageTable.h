// Static message tables: each class binds messages and commands to its handlers in one table,
// linked to its base class's table, and dispatch walks from the most derived table to the root.
#pragma once

#include <windows.h>

#include <cstddef>
#include <variant>

class CCmdTarget;

namespace fw {

// The shapes a handler may take: it receives only what the platform passes with the message.
using PlainHandler = void (CCmdTarget::*)();
using UintLparamHandler = void (CCmdTarget::*)(UINT, LPARAM);
using IconHandler = HICON (CCmdTarget::*)();
using Handler = std::variant<PlainHandler, UintLparamHandler, IconHandler>;

struct MessageEntry {
    UINT message;
    // For WM_COMMAND: the notification code (high word of wParam) and the control or command
    // identifier (low word). Both 0 for other messages.
    UINT code;
    UINT id;
    Handler handler;

    bool Matches(UINT message, WPARAM wParam) const;
};

struct MessageTable {
    constexpr explicit MessageTable(const MessageTable* base) : base(base) {}
    template <std::size_t N>
    constexpr MessageTable(const MessageTable* base, const MessageEntry (&entries)[N])
        : base(base), entries(entries), count(N) {}

    const MessageTable* base;
    const MessageEntry* entries = nullptr;
    std::size_t count = 0;

    // The first entry for the message in this table or, failing that, in its bases.
    const MessageEntry* Find(UINT message, WPARAM wParam) const;
};

// A notification or command from a control or menu, e.g. OnCommand(BN_CLICKED, IDOK, &C::OnOK).
template <class T>
constexpr MessageEntry OnCommand(UINT code, UINT id, void (T::*handler)()) {
    return {WM_COMMAND, code, id, static_cast<PlainHandler>(handler)};
}

// A window message whose handler needs nothing from it, e.g. WM_PAINT.
template <class T>
constexpr MessageEntry OnMessage(UINT message, void (T::*handler)()) {
    return {message, 0, 0, static_cast<PlainHandler>(handler)};
}

// A window message whose handler takes its first value as UINT and its second unchanged, e.g.
// WM_SYSCOMMAND.
template <class T>
constexpr MessageEntry OnMessage(UINT message, void (T::*handler)(UINT, LPARAM)) {
    return {message, 0, 0, static_cast<UintLparamHandler>(handler)};
}

// A window message answered with an icon, e.g. WM_QUERYDRAGICON.
template <class T>
constexpr MessageEntry OnMessage(UINT message, HICON (T::*handler)()) {
    return {message, 0, 0, static_cast<IconHandler>(handler)};
}

}  // namespace fw
