/*
 * Builds a title card with a progress bar and a status line on entry, then lets Update run it from
 * elapsed time. Update adds dt to elapsed, moves the bar and the text by the share of
 * minimumDuration that has passed, and calls onFinished once the duration is reached. OnEnter
 * resets that state, so each visit counts from zero.
 */
#include "ui/screens/SplashScreen.h"

#include <algorithm>
#include <memory>

#include "core/Log.h"

namespace nyra::screens {

void SplashScreen::OnEnter() {
    SetState(kScreenEntered);
    elapsed = 0;
    finished = false;
    // Reset on entry, so a floor set before OnEnter is lost.
    progressFloor = 0;
    auto background = std::make_unique<ui::PanelWidget>("SplashBackground");
    background->background = {0.03f, 0.03f, 0.06f, 1};
    background->padding = {200, 350, 200, 350};
    m_Background = background.get();
    auto* center = static_cast<ui::PanelWidget*>(background->AddChild(std::make_unique<ui::PanelWidget>("SplashCenter")));
    center->padding = {40, 40, 40, 40};
    auto* box = static_cast<ui::BoxWidget*>(center->AddChild(std::make_unique<ui::BoxWidget>(ui::BoxWidget::kVertical, "SplashVBox")));
    box->spacing = 20;
    m_Title = static_cast<ui::TextWidget*>(box->AddChild(std::make_unique<ui::TextWidget>("NYRAENGINE", "SplashTitle")));
    m_Title->fontSize = 72;
    m_Title->color = {0.9f, 0.85f, 0.7f, 1};
    m_Version = static_cast<ui::TextWidget*>(box->AddChild(std::make_unique<ui::TextWidget>("Version 1.0", "SplashVersion")));
    m_Version->fontSize = 18;
    m_Version->color = {0.5f, 0.5f, 0.6f, 1};
    box->AddChild(std::make_unique<ui::TextWidget>("", "SplashSpacer"));
    m_Progress = static_cast<ui::ProgressBarWidget*>(box->AddChild(std::make_unique<ui::ProgressBarWidget>("SplashProgress")));
    m_Status = static_cast<ui::TextWidget*>(box->AddChild(std::make_unique<ui::TextWidget>("Initializing engine...", "SplashStatus")));
    m_Status->fontSize = 14;
    m_Status->color = {0.5f, 0.5f, 0.55f, 1};
    SetRoot(std::move(background));
    LogApp.Info("SplashScreen: entered (min duration={:.1f}s)", minimumDuration);
}

void SplashScreen::OnExit() {
    SetState(kScreenExited);
    m_Background = nullptr;
    m_Title = nullptr;
    m_Version = nullptr;
    m_Status = nullptr;
    m_Progress = nullptr;
    SetRoot(nullptr);
    LogApp.Info("SplashScreen: exited");
}

void SplashScreen::Update(double dt) {
    elapsed += static_cast<float>(dt);
    if (m_Progress) {
        // A duration of zero or less skips the division and fills the bar at once.
        const float fraction = minimumDuration > 0.0f ? std::min(1.0f, elapsed / minimumDuration) : 1.0f;
        // The floor can lift the bar above elapsed time but does not end the screen sooner: at 0.5
        // s of 2 s the fraction is 0.25, and a floor of 0.6 shows 0.6.
        m_Progress->value = std::clamp(std::max(fraction, progressFloor), 0.0f, 1.0f);
    }
    if (m_Status) {
        const float d = minimumDuration;
        m_Status->text = elapsed < 0.3f * d   ? "Initializing engine..."
                         : elapsed < 0.6f * d ? "Loading core systems..."
                         : elapsed < 0.9f * d ? "Preparing assets..."
                                              : "Ready";
    }
    if (!finished && elapsed >= minimumDuration) {
        // Set before the callback runs, so a nested Update during onFinished finds it done and
        // does not call it again.
        finished = true;
        LogApp.Info("SplashScreen: minimum duration elapsed");
        if (onFinished) onFinished();
    }
}

} // namespace nyra::screens
