// The window's own work per tick: the simulation step, the paint that composes the arena and,
// while recording, the frame capture. Wall time: the force pass shares its work with a second
// thread.

#include "app/Globals.h"
#include "recording/FrameCapture.h"
#include "recording/mk_avi.h"
#include "ui/ErrorHandler.h"
#include "ui/FrmMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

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
    // Frames are saved and dropped now and then, outside the timing, to bound the memory.
    constexpr int32_t FramesKept = 100;
    const auto Form = MakeWindow(State, static_cast<int32_t>(State.range(0)));
    ClickRecord(*Form);
    for (auto _ : State)
    {
        if (Form->Frames().Count() >= FramesKept)
        {
            State.PauseTiming();
            ClickRecord(*Form);
            ClickRecord(*Form);
            State.ResumeTiming();
        }
        Form->Timer1Timer();
        Form->PaintBoxPaint();
    }
    if (!Form->Recording())
        State.SkipWithError("recording stopped");
    ClickRecord(*Form);
}

/// The reduction of one composed arena of a default population to an 8-bit frame, and what a
/// frame costs in memory: its bitmap and pixels, the colour table once for the whole recording.
void BM_CaptureFrame(benchmark::State& State)
{
    const auto Form = MakeWindow(State, 63);
    for (int Tick = 0; Tick < 10; ++Tick)
        Form->Timer1Timer();
    Form->PaintBoxPaint();
    const QImage Arena = Form->ArenaImage().copy();
    size_t PixelBytes = 0;
    for (auto _ : State)
    {
        const auto Frame =
            ReduceFrame(reinterpret_cast<const uint32_t*>(Arena.constBits()), Arena.width(),
                        Arena.height(), static_cast<int32_t>(Arena.bytesPerLine() / 4));
        PixelBytes = Frame->GetPixels().size();
        benchmark::DoNotOptimize(Frame->GetPixels().data());
    }
    const TColorTable& Table = *FrameColorTable();
    State.counters["frame_bytes"] = static_cast<double>(sizeof(TBitmap) + PixelBytes);
    State.counters["shared_table_bytes"] =
        static_cast<double>(sizeof(TColorTable) + Table.capacity() * sizeof(TRgbQuad));
}
} // namespace

BENCHMARK(BM_TickAndPaint)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TickPaintAndCapture)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMicrosecond);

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
