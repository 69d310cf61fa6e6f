#pragma once

#include "globals/Globals.h"
#include "recording/Palette.h"
#include "testing/Wait.h"
#include "ui/ErrorHandler.h"
#include "ui/FrmMain.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

/// The arena as a recording should show it: every pixel through the frame palette, as rgb24 rows.
inline std::vector<uint8_t> PaletteMappedRgb(const QImage& Arena)
{
    const TFramePalette& Palette = TFramePalette::Instance();
    std::vector<uint8_t> Rgb;
    Rgb.reserve(static_cast<size_t>(Arena.width() * Arena.height() * 3));
    for (int Y = 0; Y < Arena.height(); ++Y)
        for (int X = 0; X < Arena.width(); ++X)
        {
            const QRgb Pixel = Arena.pixel(X, Y);
            const TPaletteEntry& Entry = Palette.Entries()[Palette.Nearest(
                static_cast<uint8_t>(qRed(Pixel)), static_cast<uint8_t>(qGreen(Pixel)),
                static_cast<uint8_t>(qBlue(Pixel)))];
            Rgb.insert(Rgb.end(), {Entry.Red, Entry.Green, Entry.Blue});
        }
    return Rgb;
}

/// EventTimeout, as Qt's waits take it.
constexpr int WaitMilliseconds = static_cast<int>(EventTimeout.count());

/// A window as the program opens it, with the executable's folder in a fresh temporary folder
/// (settings, debug log and recordings go there) and errors and notices collected instead of shown.
class FormTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Folder.isValid());
        SetUpGlobals(Path("marblecloud").toStdString());
        SetErrorReporter([this](const QString& Message) { Errors << Message; });
        SetNoticeReporter([this](const QString& Message) { Notices << Message; });
        BeforeShow();
        Form = std::make_unique<TFormBalls>();
        Form->show();
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get(), WaitMilliseconds));
    }

    void TearDown() override
    {
        Form.reset();
        SetErrorReporter(nullptr);
        SetNoticeReporter(nullptr);
    }

    /// Runs before the window exists, to prepare the folder.
    virtual void BeforeShow() {}

    QString Path(const QString& Name) const { return Folder.filePath(Name); }

    QTemporaryDir Folder;
    std::unique_ptr<TFormBalls> Form;
    QStringList Errors;
    QStringList Notices;
};

inline QString Text(const QLabel* Label)
{
    return Label->text();
}

/// The whole file; empty when it cannot be read.
inline QByteArray ReadFile(const QString& Name)
{
    QFile File(Name);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

/// Replaces the file's content; false when that fails.
inline bool WriteFile(const QString& Name, const QByteArray& Data)
{
    QFile File(Name);
    return File.open(QIODevice::WriteOnly | QIODevice::Truncate) && File.write(Data) == Data.size();
}
