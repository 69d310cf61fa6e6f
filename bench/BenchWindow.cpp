// The window's own work per tick: the simulation step, the paint that composes the arena and,
// while recording, the frame capture. Wall time: the force pass shares its work with a second
// thread.

#include "globals/Globals.h"
#include "recording/FrameCapture.h"
#include "ui/ErrorHandler.h"
#include "ui/FormTools.h"
#include "ui/FrmMain.h"
#include "world/World.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
/// A shown window with its timer stopped, so the benchmark makes every tick and paint itself,
/// and a population of Count balls with the other parameters at their defaults.
std::unique_ptr<TFormBalls> MakeWindow(benchmark::State& State, int32_t Count)
{
    auto Form = std::make_unique<TFormBalls>();
    Form->show();
    Form->Timer1->stop();
    Form->TrackBarBallCount->setValue(Count);
    Form->BitBtnReset->click();
    Form->Timer1Timer();
    if (Form->Balls().size() != static_cast<size_t>(Count))
        State.SkipWithError("the population was not created");
    return Form;
}

/// Starts or stops recording as the Rec/Stop button does.
void ClickRecord(TFormBalls& Form)
{
    Form.SpeedButtonRecord->click();
}

void BM_TickAndPaint(benchmark::State& State)
{
    const auto Form = MakeWindow(State, static_cast<int32_t>(State.range(0)));
    for (auto _ : State)
    {
        Form->Timer1Timer();
        Form->PaintBoxPaint();
        benchmark::DoNotOptimize(Form->ArenaImage().constBits());
    }
}

void BM_TickPaintAndCapture(benchmark::State& State)
{
    const auto Form = MakeWindow(State, static_cast<int32_t>(State.range(0)));
    ClickRecord(*Form);
    int64_t Frames = 0;
    for (auto _ : State)
    {
        Form->Timer1Timer();
        Form->PaintBoxPaint();
        // This runs far faster than 18 frames a second: now and then, outside the timing, the
        // writer catches up as it would between real ticks. Its own work runs within the timing.
        if (++Frames % 16 == 0 && Form->Recorder() != nullptr)
        {
            State.PauseTiming();
            Form->Recorder()->WaitForBacklog(0);
            State.ResumeTiming();
        }
    }
    if (!Form->Recording())
        State.SkipWithError("recording stopped");
    ClickRecord(*Form);
}

/// Resident memory of the process, in bytes.
double ResidentBytes()
{
    long Pages[2] = {0, 0};
    if (FILE* Statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(Statm, "%ld %ld", &Pages[0], &Pages[1]) != 2)
            Pages[1] = 0;
        std::fclose(Statm);
    }
    return static_cast<double>(Pages[1]) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

/// Resident memory over two recordings of Frames frames each at 2000 balls, from the moment
/// before the first Rec: the most it grew while recording, and what is left after each stop.
void BM_RecordingMemory(benchmark::State& State)
{
    const auto Frames = static_cast<int32_t>(State.range(0));
    const auto Form = MakeWindow(State, 2000);
    for (auto _ : State)
    {
        const double Before = ResidentBytes();
        double Peak = Before;
        for (int Recording = 1; Recording <= 2; ++Recording)
        {
            ClickRecord(*Form);
            for (int32_t Frame = 0; Frame < Frames && Form->Recording(); ++Frame)
            {
                Form->Timer1Timer();
                Form->PaintBoxPaint();
                Form->Recorder()->WaitForBacklog(8); // paced by the writer, not by the clock
                if (Frame % 50 == 0)
                    Peak = std::max(Peak, ResidentBytes());
            }
            if (!Form->Recording())
                State.SkipWithError("recording stopped");
            ClickRecord(*Form);
            State.counters["after_stop_" + std::to_string(Recording) + "_MB"] =
                (ResidentBytes() - Before) / (1 << 20);
        }
        State.counters["growth_MB"] = (Peak - Before) / (1 << 20);
    }
}

/// The reduction of one composed arena of Count balls into a frame buffer, as every capture
/// does: into the same buffer each time, allocating nothing.
void BM_CaptureFrame(benchmark::State& State)
{
    const auto Form = MakeWindow(State, static_cast<int32_t>(State.range(0)));
    for (int Tick = 0; Tick < 10; ++Tick)
        Form->Timer1Timer();
    Form->PaintBoxPaint();
    const QImage Arena = Form->ArenaImage().copy();
    std::vector<uint8_t> Frame(static_cast<size_t>(Arena.width() * Arena.height()));
    for (auto _ : State)
    {
        ReduceFrameToDib(reinterpret_cast<const uint32_t*>(Arena.constBits()), Arena.width(),
                         Arena.height(), static_cast<int32_t>(Arena.bytesPerLine() / 4),
                         Frame.data());
        benchmark::DoNotOptimize(Frame.data());
    }
}
/// Ticks a second of the running window (its own timer, its event loop) until Done says so.
double TicksPerSecond(TFormBalls& Form, const std::function<bool()>& Done)
{
    const uint64_t Ticks = Form.World().TickCount();
    const auto Start = std::chrono::steady_clock::now();
    while (!Done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    return static_cast<double>(Form.World().TickCount() - Ticks) / Seconds;
}

/// The export of a recording of 180 frames (Ctrl+E) while the window animates 500 balls: the
/// ticks a second it keeps meanwhile against as many seconds without an export, and the frames a
/// second the export writes.
void BM_PaceDuringExport(benchmark::State& State)
{
    static const char* const Extensions[] = {".mp4", ".webm", ".gif", ".mkv"};
    const QString Target = QDir::temp().filePath(QStringLiteral("marblecloud-bench-export") +
                                                 QLatin1String(Extensions[State.range(0)]));
    const auto Form = MakeWindow(State, 500);
    constexpr int32_t Frames = 180;
    ClickRecord(*Form);
    for (int32_t Frame = 0; Frame < Frames; ++Frame)
    {
        Form->Timer1Timer();
        Form->PaintBoxPaint();
        Form->Recorder()->WaitForBacklog(8);
    }
    ClickRecord(*Form);
    Form->Tools()->AskExportFile = [&](const QString&) { return Target; };
    Form->Timer1->start();
    for (auto _ : State)
    {
        const auto Start = std::chrono::steady_clock::now();
        Form->Tools()->ExportRecording();
        const double During =
            TicksPerSecond(*Form, [&] { return !Form->Tools()->ExportRunning(); });
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        const auto Until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
        const double Alone =
            TicksPerSecond(*Form, [&] { return std::chrono::steady_clock::now() >= Until; });
        State.counters["ticks_per_s_export"] = During;
        State.counters["ticks_per_s_alone"] = Alone;
        State.counters["pace_ratio"] = During / Alone;
        State.counters["export_fps"] = Frames / Seconds;
    }
    Form->Timer1->stop();
    QFile::remove(Target);
}
} // namespace

BENCHMARK(BM_PaceDuringExport)
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_TickAndPaint)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TickPaintAndCapture)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordingMemory)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CaptureFrame)->Arg(63)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The window needs an application object and the program's folder, so this benchmark brings its
// own main().
int main(int Argc, char** Argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication Application(Argc, Argv);
    QTemporaryDir Folder;
    if (!Folder.isValid())
    {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    SetUpGlobals(Folder.filePath(QStringLiteral("marblecloud")).toStdString());
    // No event loop runs, so an error would never be shown: print it.
    SetErrorReporter([](const QString& Message) {
        std::fprintf(stderr, "error: %s\n", Message.toUtf8().constData());
    });

    benchmark::Initialize(&Argc, Argv);
    if (benchmark::ReportUnrecognizedArguments(Argc, Argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
