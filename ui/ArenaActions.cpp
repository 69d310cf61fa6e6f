/*
 * Creates arena actions that carry a group name as a Qt dynamic property, and reads back their
 * group, keys and plain text. An Own action gets a real window-wide shortcut. Other kinds only
 * show their key after a tab in the text, so it is listed but never triggers.
 */
#include "ui/ArenaActions.h"

#include "ui/ErrorHandler.h"

#include <QAction>
#include <QStringList>
#include <QWidget>

namespace
{
constexpr const char* GroupProperty = "arenaGroup";
} // namespace

QAction* AddArenaAction(QWidget* Arena, QObject* Context, const char* Group, const QString& Text,
                        const QKeySequence& Key, std::function<void()> Handler, TArenaKey Kind)
{
    auto* Action = new QAction(Arena);
    if (Kind == TArenaKey::Own)
    {
        Action->setText(Text);
        Action->setShortcut(Key);
        Action->setShortcutContext(Qt::WindowShortcut);
    }
    else // a menu shows what follows a tab as the item's key
        Action->setText(Text + QLatin1Char('\t') + Key.toString(QKeySequence::NativeText));
    Action->setProperty(GroupProperty, QString::fromLatin1(Group));
    // Bound to Context, so the connection ends once Context is destroyed.
    QObject::connect(Action, &QAction::triggered, Context,
                     [Handler = std::move(Handler)] { Guarded(Handler); });
    Arena->addAction(Action);
    return Action;
}

QString ArenaActionGroup(const QAction* Action)
{
    return Action->property(GroupProperty).toString();
}

QString ArenaActionKeys(const QAction* Action)
{
    QStringList Keys;
    for (const QKeySequence& Key : Action->shortcuts())
        Keys << Key.toString(QKeySequence::NativeText);
    // Picks up the key written after the tab for non-Own kinds; an Own action lists only its
    // shortcuts().
    const qsizetype Tab = Action->text().indexOf(QLatin1Char('\t'));
    if (Tab >= 0)
        Keys << Action->text().mid(Tab + 1);
    return Keys.join(QStringLiteral(", "));
}

QString ArenaActionText(const QAction* Action)
{
    // Keeps the part before the tab and drops '&' mnemonic markers, so "&Pause" followed by a tab
    // and "P" gives "Pause".
    QString Text = Action->text().section(QLatin1Char('\t'), 0, 0);
    Text.remove(QLatin1Char('&'));
    return Text;
}
