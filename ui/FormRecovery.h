#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <thread>
#include <vector>

class QWidget;
struct TRecovery;

/// The recovery at start of what an earlier run left unfinished, off the interface thread (a
/// recording can be tens of gigabytes), with a progress dialog over the window when it takes more
/// than a moment; says where it is once done.
class TFormRecovery : public QObject
{
    Q_OBJECT

public:
    explicit TFormRecovery(QWidget* Window);
    /// Stops a recovery under way.
    ~TFormRecovery() override;

    void RecoverRecordings();
    /// Stops a recovery under way and waits for its thread; what it had not done stays for the
    /// next start.
    void StopRecovery();

private:
    void ShowRecoveries(const std::vector<TRecovery>& Results, const QString& Problem);

    QWidget* FWindow;
    struct TRecoveryRun;
    std::shared_ptr<TRecoveryRun> FRecovery; // while it runs
    std::thread FRecoveryThread;
};
