// The start-up card (screen 0): the engine's name, a version line, a progress bar that fills
// over the minimum display time and a status line in four steps. It swallows all input. Once
// the minimum time has passed it calls onFinished once per entry (the owner switches on from
// there). Nothing in the engine pushes it. Main thread only.
#pragma once

#include <functional>

#include "ui/Screen.h"
#include "ui/Widgets.h"

namespace nyra::screens {

class SplashScreen : public Screen {
public:
    SplashScreen() : Screen(kSplashScreenId) {}
    void OnEnter() override;
    void OnExit() override;
    void Update(double dt) override;
    bool HandleInput(const core::InputSystem&) override { return true; }

    std::function<void()> onFinished;
    float minimumDuration = 2.0f;  // seconds
    float progressFloor = 0.0f;    // the bar never shows less; reset on entry
    float elapsed = 0.0f;
    bool finished = false;

    ui::TextWidget* GetStatus() const { return m_Status; }
    ui::ProgressBarWidget* GetProgress() const { return m_Progress; }

private:
    ui::PanelWidget* m_Background = nullptr;
    ui::TextWidget* m_Title = nullptr;
    ui::TextWidget* m_Version = nullptr;
    ui::TextWidget* m_Status = nullptr;
    ui::ProgressBarWidget* m_Progress = nullptr;
};

} // namespace nyra::screens
