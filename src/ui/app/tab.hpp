// The one shape of a dashboard tab model, as the root model holds it: the
// TabModel concept, which every tab model meets, and TabRef, a small handle
// that lets the root drive whichever tab is active through the same calls.
// Nothing here fails.
//
// A tab model
//   - is built once from the theme, T(const theme::Tokens&), and keeps its
//     own copy of it;
//   - Init() returns the tab's start command, or none;
//   - View(width, height) const returns exactly max(height, 1) lines and
//     changes nothing;
//   - FooterHints() const returns its key hints for the footer.
// A tab that takes keys (every tab but the Dashboard tab) also has
//   - HandleKey(key) returning what the key asks of the root, a
//     components::Intent (components::KeyIgnored when the key is not the
//     tab's), which the root carries out; a tab that never asks anything
//     of the root may return whether it consumed the key instead.
// A tab that runs commands of its own (the log viewer) also has
//   - Update(msg), which takes their messages; any other message gives no
//     command.
// A tab that shows what the service reports also has
//   - Apply(data), which keeps the components::ServiceData it shows (and
//     ignores the rest), returning a command when keeping it needs one.
//     The root hands service data to its tabs only this way, and reads and
//     writes nothing of their fields.
// A tab with a focus inside its content (a row, a button) also has
//   - Blur(), which gives that focus up: the tab bar has it.
// A tab whose view reads the clock also has
//   - ClockText() const: the text on it that moves with the clock alone,
//     empty while there is none, and ClockTextChangesIn() const: how long
//     until that text reads otherwise, nothing while it reads nothing; the
//     root redraws when it does.
// A tab that shows live statistics also has
//   - StreamWindow() const: the statistics window the root streams for it.
// A tab may also have
//   - TabKey(key): a tab-switching key ("tab", "shift+tab", "left",
//     "right") offered to the active tab before the root switches tabs;
//     what it asks of the root, components::KeyIgnored to let the root
//     switch;
//   - ViewBlock(width, height) const, the lines of View with their widths,
//     so that the frame does not measure them again.
#pragma once

#include <chrono>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/kinds.hpp"
#include "tui/block.hpp"
#include "tui/program_msg.hpp"
#include "ui/components/intent.hpp"
#include "ui/components/records.hpp"
#include "ui/components/service.hpp"
#include "ui/theme/theme.hpp"

namespace brinwex::app {

// A tab that takes keys and says what they ask of the root.
template <class T>
concept IntentTab = requires(T& tab, std::string_view key) {
  { tab.HandleKey(key) } -> std::same_as<components::Intent>;
};
// A tab that takes keys and only says whether it consumed them.
template <class T>
concept PlainKeyedTab = requires(T& tab, std::string_view key) {
  { tab.HandleKey(key) } -> std::same_as<bool>;
};
template <class T>
concept KeyedTab = IntentTab<T> || PlainKeyedTab<T>;

// A tab that runs commands of its own and takes their messages.
template <class T>
concept CommandTab = requires(T& tab, const tui::Msg& msg) {
  { tab.Update(msg) } -> std::same_as<tui::Cmd>;
};

// A tab that keeps what the service reports.
template <class T>
concept ServiceTab = requires(T& tab, const components::ServiceData& data) {
  { tab.Apply(data) } -> std::same_as<tui::Cmd>;
};

// A tab with a focus inside its content.
template <class T>
concept FocusTab = requires(T& tab) {
  { tab.Blur() } -> std::same_as<void>;
};

// A tab that may take a tab-switching key.
template <class T>
concept TabKeysTab = requires(T& tab, std::string_view key) {
  { tab.TabKey(key) } -> std::same_as<components::Intent>;
};

// A tab whose view reads the clock.
template <class T>
concept ClockTab = requires(const T& shown) {
  { shown.ClockText() } -> std::same_as<std::string>;
  { shown.ClockTextChangesIn() } -> std::same_as<std::optional<std::chrono::milliseconds>>;
};

// A tab that shows live statistics.
template <class T>
concept StreamTab = requires(const T& shown) {
  { shown.StreamWindow() } -> std::same_as<types::Window>;
};

// A tab that hands the frame its lines with their widths.
template <class T>
concept BlockTab = requires(const T& shown, int width, int height) {
  { shown.ViewBlock(width, height) } -> std::same_as<tui::Block>;
};

template <class T>
concept TabModel = std::constructible_from<T, const theme::Tokens&> &&
    requires(T& tab, const T& shown, int width, int height) {
  { tab.Init() } -> std::same_as<tui::Cmd>;
  { shown.View(width, height) } -> std::same_as<std::string>;
  { shown.FooterHints() } -> std::same_as<std::vector<components::KeyHint>>;
};

// A tab model seen through the contract. It does not own the model, which
// must outlive it; copies refer to the same model. For a tab without keys
// HandleKey consumes nothing (components::KeyIgnored); a key a tab without
// intents consumed is components::KeyTaken; for a tab without commands of
// its own Update gives no command; a tab that shows nothing of the service
// ignores Apply; Blur does nothing to a tab without a focus of its own, and
// a tab that takes no tab-switching key leaves each to the root
// (components::KeyIgnored); a tab without a clock has no clock text, and
// one without live statistics no stream window.
class TabRef {
 public:
  template <TabModel T>
  explicit TabRef(T& model) : model_(&model), ops_(&kOps<T>) {}

  tui::Cmd Init() const { return ops_->init(model_); }
  tui::Cmd Update(const tui::Msg& msg) const { return ops_->update(model_, msg); }
  tui::Cmd Apply(const components::ServiceData& data) const { return ops_->apply(model_, data); }
  bool TakesKeys() const { return ops_->takesKeys; }
  components::Intent HandleKey(std::string_view key) const { return ops_->handleKey(model_, key); }
  components::Intent TabKey(std::string_view key) const { return ops_->tabKey(model_, key); }
  void Blur() const { ops_->blur(model_); }
  std::string View(int width, int height) const { return ops_->view(model_, width, height); }
  // View's lines with their widths (measured here for a tab that has no
  // ViewBlock).
  tui::Block ViewBlock(int width, int height) const { return ops_->viewBlock(model_, width, height); }
  std::vector<components::KeyHint> FooterHints() const { return ops_->footerHints(model_); }
  std::string ClockText() const { return ops_->clockText(model_); }
  std::optional<std::chrono::milliseconds> ClockTextChangesIn() const { return ops_->clockTextChangesIn(model_); }
  std::optional<types::Window> StreamWindow() const { return ops_->streamWindow(model_); }

  // Whether both refer to the same model.
  bool operator==(const TabRef& other) const { return model_ == other.model_; }

 private:
  struct Ops {
    bool takesKeys;
    tui::Cmd (*init)(void*);
    tui::Cmd (*update)(void*, const tui::Msg&);
    tui::Cmd (*apply)(void*, const components::ServiceData&);
    components::Intent (*handleKey)(void*, std::string_view);
    components::Intent (*tabKey)(void*, std::string_view);
    void (*blur)(void*);
    std::string (*view)(const void*, int, int);
    tui::Block (*viewBlock)(const void*, int, int);
    std::vector<components::KeyHint> (*footerHints)(const void*);
    std::string (*clockText)(const void*);
    std::optional<std::chrono::milliseconds> (*clockTextChangesIn)(const void*);
    std::optional<types::Window> (*streamWindow)(const void*);
  };

  template <class T>
  static constexpr Ops kOps{
      .takesKeys = KeyedTab<T>,
      .init = [](void* m) -> tui::Cmd { return static_cast<T*>(m)->Init(); },
      .update = [](void* m, const tui::Msg& msg) -> tui::Cmd {
        if constexpr (CommandTab<T>) return static_cast<T*>(m)->Update(msg);
        return {};
      },
      .apply = [](void* m, const components::ServiceData& data) -> tui::Cmd {
        if constexpr (ServiceTab<T>) return static_cast<T*>(m)->Apply(data);
        return {};
      },
      .handleKey = [](void* m, std::string_view key) -> components::Intent {
        if constexpr (IntentTab<T>) {
          return static_cast<T*>(m)->HandleKey(key);
        } else if constexpr (PlainKeyedTab<T>) {
          if (static_cast<T*>(m)->HandleKey(key)) return components::KeyTaken{};
        }
        return components::KeyIgnored{};
      },
      .tabKey = [](void* m, std::string_view key) -> components::Intent {
        if constexpr (TabKeysTab<T>) return static_cast<T*>(m)->TabKey(key);
        return components::KeyIgnored{};
      },
      .blur =
          [](void* m) {
            if constexpr (FocusTab<T>) static_cast<T*>(m)->Blur();
          },
      .view = [](const void* m, int width, int height) -> std::string {
        return static_cast<const T*>(m)->View(width, height);
      },
      .viewBlock = [](const void* m, int width, int height) -> tui::Block {
        if constexpr (BlockTab<T>) {
          return static_cast<const T*>(m)->ViewBlock(width, height);
        } else {
          return tui::Block::Measure(static_cast<const T*>(m)->View(width, height));
        }
      },
      .footerHints = [](const void* m) -> std::vector<components::KeyHint> {
        return static_cast<const T*>(m)->FooterHints();
      },
      .clockText = [](const void* m) -> std::string {
        if constexpr (ClockTab<T>) return static_cast<const T*>(m)->ClockText();
        return {};
      },
      .clockTextChangesIn = [](const void* m) -> std::optional<std::chrono::milliseconds> {
        if constexpr (ClockTab<T>) return static_cast<const T*>(m)->ClockTextChangesIn();
        return std::nullopt;
      },
      .streamWindow = [](const void* m) -> std::optional<types::Window> {
        if constexpr (StreamTab<T>) return static_cast<const T*>(m)->StreamWindow();
        return std::nullopt;
      },
  };

  void* model_;
  const Ops* ops_;
};

}  // namespace brinwex::app
