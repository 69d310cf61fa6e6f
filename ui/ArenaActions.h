#pragma once

#include <QKeySequence>
#include <QString>

#include <functional>

class QAction;
class QObject;
class QWidget;

/// The groups of the arena's actions, in the order its menu and the shortcut list show them.
inline constexpr const char* ArenaActionGroups[] = {"Animation", "Recording", "Setups", "View",
                                                    "Window"};

/// An action's key is its own shortcut, or a key that something else owns (a button's Alt key,
/// the full-screen view's Esc), which the action only names: a second shortcut on that key would
/// make Qt refuse both as ambiguous.
enum class TArenaKey
{
    Own,
    Named
};

/// Puts an action on Arena: an own key works wherever the focus is in the window, and the arena's
/// menu and the shortcut list show the action under Group. Handler runs guarded, as long as
/// Context lives.
QAction* AddArenaAction(QWidget* Arena, QObject* Context, const char* Group, const QString& Text,
                        const QKeySequence& Key, std::function<void()> Handler,
                        TArenaKey Kind = TArenaKey::Own);
/// The group an action of the arena was put in; empty for one added otherwise.
QString ArenaActionGroup(const QAction* Action);
/// The action's keys as the user reads them, its own or named.
QString ArenaActionKeys(const QAction* Action);
/// The action's text without its mnemonic mark and without a named key.
QString ArenaActionText(const QAction* Action);
