// drvprobe: the desktop program. Chooses the machine once and hands it to the windows.
//   drvprobe                  this computer's drives
//   drvprobe --demo           the built-in simulated machine
//   drvprobe --machine FILE   a simulated machine described in FILE
//   --task file-scan [--volume X]   start on the file scan's way: the logical-drive page, or
//                                   with a volume, its preview page
#include <QApplication>
#include <QFont>
#include <QStringList>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "device/fsfastclone.h"
#include "platform/backend.h"
#include "platform/backend_choice.h"
#include "platform/remote/helper_connection.h"
#include "ui/fonts.h"
#include "ui/translations.h"
#include "ui/unit1.h"
#include "ui/unit2.h"
#include "ui/unit3.h"
#include "ui/unit4.h"
#include "ui/unit5.h"
#include "ui/unit6.h"
#include "ui/unit7.h"
#include "ui/unit8.h"
#include "ui/unit9.h"
#include "ui/widgets/message_service.h"

namespace {

struct Choice {
  bool demo = false;
  std::string file;
  bool fileScan = false;
  char volume = 0;
};

constexpr const char* kUsage = "usage: drvprobe [--demo | --machine FILE] [--task file-scan [--volume X]]\n";

// Qt has taken its own options out already; these are the only ones left to read.
std::optional<Choice> ParseArguments(const QStringList& arguments) {
  Choice choice;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == "--demo") {
      choice.demo = true;
    } else if (argument == "--machine" && i + 1 < arguments.size()) {
      choice.file = arguments[++i].toStdString();
    } else if (argument == "--task" && i + 1 < arguments.size() && arguments[i + 1] == "file-scan") {
      choice.fileScan = true;
      ++i;
    } else if (argument == "--volume" && i + 1 < arguments.size() && arguments[i + 1].size() == 1 &&
               arguments[i + 1][0].toUpper() >= 'A' && arguments[i + 1][0].toUpper() <= 'Z') {
      choice.volume = static_cast<char>(arguments[++i][0].toUpper().toLatin1());
    } else {
      std::fprintf(stderr, "drvprobe: unknown argument '%s'\n%s", argument.toLocal8Bit().constData(), kUsage);
      return std::nullopt;
    }
  }
  if (choice.demo && !choice.file.empty()) {
    std::fprintf(stderr, "drvprobe: --demo and --machine exclude each other\n%s", kUsage);
    return std::nullopt;
  }
  if (choice.volume != 0 && !choice.fileScan) {
    std::fprintf(stderr, "drvprobe: --volume goes with --task file-scan\n%s", kUsage);
    return std::nullopt;
  }
  return choice;
}

std::unique_ptr<platform::Machine> OpenMachine(const Choice& choice) {
  try {
    if (!choice.file.empty()) return platform::LoadSimulatedMachine(choice.file);
    if (choice.demo) return platform::LoadDemoMachine();
  } catch (const platform::MachineLoadError& e) {
    std::fprintf(stderr, "drvprobe: %s\n", e.what());
    ui::MessageService::Error(nullptr, QString::fromUtf8("가상 컴퓨터 설명을 읽을 수 없습니다.\n\n") +
                                           QString::fromLocal8Bit(e.what()));
    return nullptr;
  }
  // As root the drives are read directly; as a user through the helper, which asks once
  // for the administrator's authorisation.
  platform::RealMachine real = platform::OpenRealMachine();
  if (real.Machine) return std::move(real.Machine);
  const std::string problem = platform::RealMachineProblemKorean(real);
  std::fprintf(stderr, "drvprobe: %s\n", platform::RealMachineProblemLine(real).c_str());
  ui::MessageService::Warning(nullptr, QString::fromStdString(problem));
  // The window still opens with the user's own rights; its drive pages say what to do.
  auto machine = platform::MakeLinuxMachine();
  if (!machine)
    ui::MessageService::Error(nullptr, QString::fromUtf8("이 컴퓨터의 드라이브 목록을 읽을 수 없습니다.\n\n"
                                                         "'drvprobe --demo'로 가상 컴퓨터를 살펴볼 수 있습니다."));
  return machine;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::InstallFontSubstitutes();
  if (!ui::InstallQtTranslations())
    std::fprintf(stderr, "drvprobe: Qt's Korean translations (qt6-translations-l10n) are not installed\n");
  QFont windowFont(QString::fromUtf8("굴림"));
  windowFont.setPixelSize(12);
  QApplication::setFont(windowFont);

  const std::optional<Choice> choice = ParseArguments(QApplication::arguments());
  if (!choice) return 2;
  const std::unique_ptr<platform::Machine> machine = OpenMachine(*choice);
  if (!machine) return 1;
  // From here on the window's thread never waits long for the helper, whatever a worker
  // asked it (the launch above waits for the administrator's password).
  platform::remote::HelperConnection::BoundCallsOnThisThread(platform::remote::kWindowHelperBound);

  // Process-wide objects first, then the windows; they go in the reverse order.
  const device::TFsFastClone fsFastClone(*machine, [](const std::string& message) {
    ui::MessageService::Information(nullptr, QString::fromStdString(message));
  });

  ui::TForm1 form1(*machine);
  ui::TForm2 form2(*machine, &form1);
  form1.SetScanWindow([&form2](const ui::ScanRequest& request) { form2.ShowModalFor(request); });
  ui::TForm3 form3(*machine, &form1);
  // Both answers of the wizard's All / NoToAll question open the same window.
  form1.SetFileScanWindow([&form3](bool) { form3.ShowModalFor(); });
  const ui::TForm4 form4;  // created with the others; no task shows it
  ui::TForm5 form5(*machine, &form1);
  form1.SetTaskWindow(ui::kTaskSmart, [&form5](const QString&) { form5.ShowModalFor(); });
  ui::TForm6 form6(*machine, &form1);
  form1.SetTaskWindow(ui::kTaskInfo, [&form6](const QString&) { form6.ShowModalFor(); });
  ui::TForm7 form7(*machine, form1.VolumeMap(), &form1);
  form1.SetTaskWindow(ui::kTaskStorage, [&form7](const QString& label) { form7.ShowModalFor(label); });
  ui::TForm8 form8(*machine, &form1);
  form1.SetTaskWindow(ui::kTaskMonitor, [&form8](const QString& label) { form8.ShowModalFor(label); });
  ui::TForm9 form9(&form1);
  form1.SetAboutBox(&form9);
  form1.show();
  if (choice->fileScan) form1.StartFileScanTask(choice->volume);
  return QApplication::exec();
}
