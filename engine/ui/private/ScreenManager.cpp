/*
 * Owns the registered screens by id and keeps a stack of plain pointers to those being shown.
 * Requests to push, pop, switch or replace are queued and applied in order by Drain, at once when
 * no screen code runs, otherwise when the outermost PassScope ends. This keeps the stack fixed
 * while it is walked and a replaced screen alive until its code has returned. Input goes to the
 * top screen, updates run from the top down, and drawing runs from the bottom up.
 */
#include "ui/ScreenManager.h"

#include <algorithm>

#include "core/InputSystem.h"
#include "core/Log.h"

namespace nyra::ui {

using screens::Screen;
using screens::ScreenId;

size_t ScreenManager::IdHash::operator()(ScreenId id) const {
    // FNV-1a 64 over the id byte.
    uint64_t hash = 14695981039346656037ull;
    hash ^= id;
    hash *= 1099511628211ull;
    return static_cast<size_t>(hash);
}

ScreenManager::ScreenManager() = default;

ScreenManager::~ScreenManager() {
    // The stack and the queue hold plain pointers, so they are emptied before the owners of the
    // screens. Screens still stacked get no OnExit here.
    m_Stack.clear();
    m_Pending.clear();
    m_Retired.clear();
    m_Screens.clear();
}

ScreenManager::PassScope::PassScope(ScreenManager& manager) : m_Manager(manager) { ++m_Manager.m_PassDepth; }

ScreenManager::PassScope::~PassScope() {
    // Nested passes only count down; the outermost one applies what was queued.
    if (--m_Manager.m_PassDepth == 0) m_Manager.Drain();
}

bool ScreenManager::IsStacked(const Screen* screen) const {
    return std::find(m_Stack.begin(), m_Stack.end(), screen) != m_Stack.end();
}

void ScreenManager::RegisterScreen(std::unique_ptr<Screen> screen) {
    if (!screen) return;
    const ScreenId id = screen->GetId();
    LogApp.Info("ScreenManager: registering screen id={}", id);
    // Screens are given the address of the manager's one mapping, so it must stay in place as long
    // as they may read it.
    screen->SetPointerMapping(&m_PointerMapping);
    std::unique_ptr<Screen>& slot = m_Screens[id];
    std::unique_ptr<Screen> previous = std::move(slot);
    slot = std::move(screen);
    if (!previous) return;
    // NOTE: the earlier screen may be running the code that registers its successor (a menu
    // action redefining its own menu); it is freed only once no screen code runs.
    Screen* old = previous.get();
    m_Retired.push_back(std::move(previous));
    // The stack still points at the old screen, so a Replace must swap it out before it is freed.
    // An unstacked one can go now unless a pass is running, whose end frees it.
    if (IsStacked(old)) Request({OpKind::Replace, id, old});
    else if (m_PassDepth == 0) m_Retired.clear();
}

void ScreenManager::PushScreen(ScreenId id) { Request({OpKind::Push, id, nullptr}); }
void ScreenManager::PopScreen() { Request({OpKind::Pop, 0, nullptr}); }
void ScreenManager::SwitchTo(ScreenId id) { Request({OpKind::Switch, id, nullptr}); }

Screen* ScreenManager::FindScreen(ScreenId id) const {
    const auto it = m_Screens.find(id);
    return it == m_Screens.end() ? nullptr : it->second.get();
}

void ScreenManager::Request(const PendingOp& op) {
    m_Pending.push_back(op);
    if (m_PassDepth == 0) Drain();
}

void ScreenManager::Drain() {
    // The lifecycle calls below are screen code too: what they ask for queues behind the
    // current operation instead of changing the stack under it.
    ++m_PassDepth;
    // The size is read again on each turn, because applying an operation may queue more. The
    // operation is copied out first, as that growth can move the vector's elements.
    for (size_t i = 0; i < m_Pending.size(); ++i) {
        const PendingOp op = m_Pending[i];
        Apply(op);
    }
    m_Pending.clear();
    --m_PassDepth;
    // Freed last, when no queued Replace can still refer to a retired screen.
    m_Retired.clear();
}

void ScreenManager::Apply(const PendingOp& op) {
    switch (op.kind) {
        case OpKind::Push: {
            Screen* screen = FindScreen(op.id);
            if (!screen) {
                LogApp.Warn("ScreenManager::PushScreen: screen id={} not registered", op.id);
                return;
            }
            if (IsStacked(screen)) {
                LogApp.Warn("ScreenManager::PushScreen: screen id={} already on stack", op.id);
                return;
            }
            LogApp.Info("ScreenManager: pushing screen id={}", op.id);
            // Stacked before OnEnter, so the screen finds itself on top. The one below it is not
            // told.
            m_Stack.push_back(screen);
            screen->OnEnter();
            return;
        }
        case OpKind::Pop: {
            if (m_Stack.empty()) {
                LogApp.Warn("ScreenManager::PopScreen: stack is empty");
                return;
            }
            Screen* top = m_Stack.back();
            LogApp.Info("ScreenManager: popping screen id={}", top->GetId());
            // The screen is still stacked during its OnExit; only after its removal does the one
            // below get OnResume.
            top->OnExit();
            m_Stack.pop_back();
            if (!m_Stack.empty()) m_Stack.back()->OnResume();
            return;
        }
        case OpKind::Switch: {
            Screen* target = FindScreen(op.id);
            if (!target) {
                LogApp.Warn("ScreenManager::SwitchTo: screen id={} not registered", op.id);
                return;
            }
            LogApp.Info("ScreenManager: switching to screen id={}", op.id);
            // Screens leave from the top down. If the target is among them, it gets OnExit here
            // and OnEnter below.
            for (auto it = m_Stack.rbegin(); it != m_Stack.rend(); ++it) (*it)->OnExit();
            m_Stack.clear();
            m_Stack.push_back(target);
            target->OnEnter();
            return;
        }
        case OpKind::Replace: {
            // An earlier operation in the queue may already have removed the old screen, and then
            // there is nothing to swap.
            if (!IsStacked(op.previous)) return;
            op.previous->OnExit();
            const auto it = std::find(m_Stack.begin(), m_Stack.end(), op.previous);
            // The id's current screen takes the place, unless an earlier queued request already
            // stacked it.
            Screen* successor = FindScreen(op.id);
            if (!successor || IsStacked(successor)) {
                m_Stack.erase(it);
                return;
            }
            *it = successor;
            successor->OnEnter();
            return;
        }
    }
}

screens::Screen* ScreenManager::ReenterTop() {
    Screen* target = nullptr;
    // Searches down from the top, passing over the developer console; with nothing else stacked
    // the result is null.
    for (size_t i = m_Stack.size(); i-- > 0 && !target;)
        if (m_Stack[i]->GetId() != screens::kDevConsoleScreenId) target = m_Stack[i];
    if (!target) return nullptr;
    // Requests made in OnEnter wait until this scope ends.
    PassScope pass(*this);
    target->OnEnter();
    return target;
}

void ScreenManager::UpdateConsoleToggle(const core::InputSystem& input) {
    // Captured input counts as the key being up, so a key still held when capture ends toggles the
    // console.
    const bool down = !input.IsCaptured() && input.IsKeyDown(core::Key::Grave);
    const bool rising = down && !m_ConsoleTogglePrevious;
    m_ConsoleTogglePrevious = down;
    if (!rising) return;
    const Screen* top = GetTop();
    if (top && top->GetId() == screens::kDevConsoleScreenId) PopScreen();
    else PushScreen(screens::kDevConsoleScreenId);
}

bool ScreenManager::OfferInput(const core::InputSystem& input) {
    if (m_Stack.empty()) return false;
    PassScope pass(*this);
    // Just the top screen is asked; when it declines, the input is not passed down to those below.
    return m_Stack.back()->HandleInput(input);
}

void ScreenManager::UpdateScreens(double dt) {
    PassScope pass(*this);
    // The stack cannot change during the pass, so plain indices stay valid.
    for (size_t i = m_Stack.size(); i-- > 0;) m_Stack[i]->Update(dt);
}

void ScreenManager::RenderScreens(UIDrawContext& ctx) {
    if (m_Stack.empty()) return;
    PassScope pass(*this);
    // Drawing starts at the topmost opaque screen, as it covers those below. With an opaque menu
    // at index 1 and a see-through dialog at 2, index 0 is skipped; with no opaque screen, drawing
    // starts at 0.
    size_t first = 0;
    for (size_t i = m_Stack.size(); i-- > 0;) {
        if (m_Stack[i]->IsOpaque()) {
            first = i;
            break;
        }
    }
    for (size_t i = first; i < m_Stack.size(); ++i) m_Stack[i]->Render(ctx);
}

} // namespace nyra::ui
