#include "app/options_window.h"

#include "app/scene_engine.h"
#include "app/timer_thread.h"
#include "render/settings.h"
#include "platform/qt_window_system.h"
#include "render/light_nodes.h"
#include "render/normal_smoothing.h"
#include "render/settings.h"
#include "resources/string_table.h"
#include "vrml/scene_context.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QKeyEvent>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QString>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kWindowWidth = 480;
constexpr int kWindowHeight = 450;
constexpr int kPictureSize = 32;

constexpr int kGlDontCare = 0x1100; // hint value of slider position 0
constexpr int kHintPositions = 3;   // GL_DONT_CARE, GL_FASTEST, GL_NICEST
constexpr int kStringBufferSize = 16;

constexpr double kDegreesToRadians = 0.017453292222222222;
constexpr double kRadiansToDegrees = 57.295780490442965;

constexpr int kCreaseCentre = 45; // "Smooth angles": position 45 keeps the scene's creases
constexpr int kCreasePositions = 91;
constexpr int kShininessTop = 100; // "Shininess": position 100 keeps the scene's value
constexpr int kIntensityTop = 100; // light sliders: position 100 is intensity 1.0
constexpr int kSceneLights = 8;    // slots 0..7: the headlight and the scene's lights
constexpr int kAmbientSlot = 8;

// Window ids of the controls, kept as their object names.
enum ControlId : int {
    kShadingText = 5002,
    kShadingSlider = 5003,
    kCreaseText = 5012,
    kCreaseSlider = 5013,
    kShininessText = 5022,
    kShininessSlider = 5023,
    kPointText = 5032,
    kPointSlider = 5033,
    kPolygonText = 5042,
    kPolygonSlider = 5043,
    kFirstLightSlider = 5101,
    kAmbientSlider = 5109,
    kLightBallsBox = 5120,
    kAmbientPicture = 5130,
    kHeadlightPicture = 5131,
    kScenePicture = 5132,
};

const char* const kQualityTab = "Quality";
const char* const kQualityStatus = "How the scene is drawn";
const char* const kLightingTab = "Lighting";
const char* const kLightingStatus = "How bright each light shines";
const char* const kMessagesTab = "Messages";
const char* const kMessagesStatus = "What the last load reported";

} // namespace

struct OptionsWindow {
    std::unique_ptr<QWidget> frame;
    QPointer<QWidget> mainClient;
    QTabWidget* notebook = nullptr;
    QWidget* qualityPage = nullptr;
    QWidget* lightingPage = nullptr;

    QSlider* shading = nullptr;
    QSlider* crease = nullptr;
    QSlider* shininess = nullptr;
    QSlider* points = nullptr;
    QSlider* polygons = nullptr;

    QSlider* lights[kSceneLights] = {};
    QLabel* lightValues[kSceneLights] = {};
    QSlider* ambient = nullptr;
    QLabel* ambientValue = nullptr;
    QLabel* shadingText = nullptr;
    QLabel* creaseText = nullptr;
    QLabel* shininessText = nullptr;
    QLabel* pointText = nullptr;
    QLabel* polygonText = nullptr;
    // The ambient position chosen while a load was pending, applied once none is
    // (-1: none held).
    int heldAmbient = -1;
    QCheckBox* lightBalls = nullptr;

    QWidget* messagesPage = nullptr;
    QLabel* messageSummary = nullptr;
    QTreeWidget* messageList = nullptr;
    QPushButton* copyMessages = nullptr;
};

namespace {

QString IdName(int id) {
    return QString::number(id);
}

// A stored value as a slider position: truncated toward zero. The tolerance of a
// thousandth of a step keeps a value that a position wrote on that position although
// float arithmetic may leave it a hair short (0.4f * 100 is 39.99999...). Values that
// are not numbers give 0; the slider itself limits the rest to its range.
int PositionOf(double steps) {
    constexpr double kTolerance = 1e-3;
    constexpr double kLimit = 1e6;
    if (!std::isfinite(steps)) return 0;
    if (steps > kLimit) return static_cast<int>(kLimit);
    if (steps < -kLimit) return -static_cast<int>(kLimit);
    return static_cast<int>(steps >= 0 ? std::floor(steps + kTolerance)
                                       : std::ceil(steps - kTolerance));
}

int HintPosition(int32_t hint) {
    return PositionOf(static_cast<double>(hint) - kGlDontCare);
}

// What the text item beside the smoothing-angle and shininess sliders says for a change
// of v slider steps from the scene's own value.
QString ChangeText(int v) {
    if (v == 0) return QStringLiteral("Scene Default");
    if (v > 0) return QString::asprintf("%.0f%% more", static_cast<double>(v));
    return QString::asprintf("%.0f%% less", static_cast<double>(-v));
}

QString HintText(int position) {
    char buffer[kStringBufferSize];
    LoadStringEntry(position + 1, buffer, kStringBufferSize);
    return QString::fromUtf8(buffer);
}

// Asks the main client to relight and repaint.
void PostRefresh(OptionsWindow& window, intptr_t reapplyShading, intptr_t startSmoothing) {
    PostToWindow(window.mainClient.data(), UM_REFRESH, reapplyShading, startSmoothing);
    if (SceneContext* context = GetSceneContext())
        context->mouseInput.redrawPending.store(1, std::memory_order_relaxed);
    WakeTimer();
}

void SetPosition(QSlider* slider, int position) {
    // Setting a position from the values in force is not a change of the user's: no
    // value is written and nothing is posted.
    const QSignalBlocker quiet(slider);
    slider->setValue(position);
}

void RefreshQualityPage(OptionsWindow& window, const SceneContext& context) {
    const SettingsRecord& s = context.settings;
    SetPosition(window.shading, HintPosition(s.shadingQuality));
    int crease = PositionOf(s.creaseAdjust * kRadiansToDegrees) + kCreaseCentre;
    if (crease < 0) crease = 0;
    if (crease > kCreasePositions - 1) crease = kCreasePositions - 1;
    SetPosition(window.crease, crease);
    SetPosition(window.shininess, PositionOf(s.shininessAdjust * 100.0f + 100.0f));
    SetPosition(window.points, HintPosition(s.pointQuality));
    SetPosition(window.polygons, HintPosition(s.polygonQuality));
    // Every slider says what its position means, from the start.
    window.shadingText->setText(HintText(window.shading->value()));
    window.creaseText->setText(ChangeText(window.crease->value() - kCreaseCentre));
    window.shininessText->setText(ChangeText(window.shininess->value() - kShininessTop));
    window.pointText->setText(HintText(window.points->value()));
    window.polygonText->setText(HintText(window.polygons->value()));
}

QString PercentText(int position) {
    return QStringLiteral("%1%").arg(position);
}

// While a load is pending, the Scene Engine fills the light table anew and reads the
// ambient setting (vrml/parse_loop.cpp, the light nodes): the lighting page neither
// reads nor writes them then. Loads are asked for on the GUI thread alone, and a load
// counts as pending until after its parse, so with none pending here the engine's
// writes are visible and no new load starts until this thread asks for one.
bool LightsInUseByLoad() {
    return CurrentLoad().loading;
}

void SetAmbient(OptionsWindow& window, SceneContext& context, int position) {
    const float intensity = static_cast<float>(position) / 100.0f;
    context.settings.ambientIntensity = intensity;
    context.lights[kAmbientSlot].intensity = intensity;
    PostRefresh(window, 1, 0);
}

void RefreshLightingPage(OptionsWindow& window, const SceneContext& context) {
    // Only the GUI thread uses the light-ball setting.
    {
        const QSignalBlocker quiet(window.lightBalls);
        window.lightBalls->setChecked(context.settings.showLightBalls != 0);
    }
    // The sliders keep their positions until the load has ended (MainWindow::LoadDone
    // refreshes the page then).
    if (LightsInUseByLoad()) return;
    // The headlight is always there; a scene light's slider only when the scene has it.
    const int sceneLights = SceneLightCount(&context);
    for (int k = 0; k < kSceneLights; ++k) {
        SetPosition(window.lights[k], PositionOf(context.lights[k].intensity * 100.0f));
        const bool present = k == 0 || k <= sceneLights;
        window.lights[k]->setEnabled(present);
        window.lightValues[k]->setText(present ? PercentText(window.lights[k]->value())
                                               : QString());
    }
    SetPosition(window.ambient, PositionOf(context.settings.ambientIntensity * 100.0f));
    window.ambientValue->setText(PercentText(window.ambient->value()));
}

// A message's text without the line it names, which stands in a column of its own.
QString TextWithoutLine(const LoadMessage& message) {
    QString text = QString::fromUtf8(message.text);
    if (message.line >= 0) {
        text.remove(QStringLiteral(" (Line:%1)").arg(message.line))
            .remove(QStringLiteral("(Line:%1)").arg(message.line));
        // "... not found. (Line:5)." loses its line and keeps one full stop.
        if (text.endsWith(QStringLiteral(".."))) text.chop(1);
    }
    return text.trimmed();
}

// The messages of the last load, one row for each text of each file in the order first
// reported: its first line (blank for none), the text without it, how many times it
// came (blank for once; the tooltip lists the lines) and the file that said it.
void FillMessages(OptionsWindow& window) {
    const std::string path = LastLoadPath();
    const std::vector<LoadMessage> messages = LastLoadMessages();
    const QString name = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
    if (path.empty())
        window.messageSummary->setText(QStringLiteral("No scene has been loaded yet."));
    else if (messages.empty())
        window.messageSummary->setText(QStringLiteral("%1: no problems").arg(name));
    else
        window.messageSummary->setText(QStringLiteral("%1: %2 %3")
                                           .arg(name)
                                           .arg(messages.size())
                                           .arg(messages.size() == 1 ? QStringLiteral("problem")
                                                                     : QStringLiteral("problems")));
    QTreeWidget* list = window.messageList;
    list->clear();
    struct Group {
        QTreeWidgetItem* row;
        QStringList lines;
    };
    std::map<std::pair<std::string, QString>, Group> groups;
    for (const LoadMessage& message : messages) {
        const QString text = TextWithoutLine(message);
        const QString line = message.line >= 0 ? QString::number(message.line) : QString();
        auto [at, first] = groups.try_emplace({message.file, text}, Group{nullptr, {}});
        Group& group = at->second;
        if (!line.isEmpty()) group.lines.append(line);
        if (first) {
            group.row = new QTreeWidgetItem(list);
            group.row->setText(0, line);
            group.row->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
            group.row->setText(1, text);
            group.row->setToolTip(1, QString::fromUtf8(message.text));
            const QString file = QFile::decodeName(QByteArray::fromStdString(message.file));
            group.row->setText(3, QFileInfo(file).fileName());
            group.row->setToolTip(3, file);
            continue;
        }
        const int count = group.row->data(2, Qt::UserRole).toInt() + 1;
        group.row->setData(2, Qt::UserRole, count < 2 ? 2 : count);
        group.row->setText(2, QStringLiteral("%1\u00d7").arg(count < 2 ? 2 : count));
        group.row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        group.row->setToolTip(
            0, QStringLiteral("Lines %1").arg(group.lines.join(QStringLiteral(", "))));
    }
}

// Takes the copy keys of the widget it watches for copy.
class CopyKeyFilter final : public QObject {
  public:
    CopyKeyFilter(QObject* parent, std::function<void()> copy)
        : QObject(parent), copy_(std::move(copy)) {}

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) return false;
        if (event->type() == QEvent::KeyPress) copy_();
        event->accept();
        return true;
    }

  private:
    std::function<void()> copy_;
};

// The rows as text, one line each: "file:line: message (n times)"; the selected rows, or
// every row when none is selected.
QString MessagesText(const QTreeWidget* list) {
    QList<QTreeWidgetItem*> rows = list->selectedItems();
    if (rows.isEmpty())
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows.append(list->topLevelItem(i));
    QString text;
    for (const QTreeWidgetItem* row : rows) {
        QString place = row->toolTip(3);
        if (!row->text(0).isEmpty()) place += QLatin1Char(':') + row->text(0);
        text += place + QStringLiteral(": ") + row->text(1);
        if (const int count = row->data(2, Qt::UserRole).toInt(); count > 1)
            text += QStringLiteral(" (%1 times)").arg(count);
        text += QLatin1Char('\n');
    }
    return text;
}

// Sets every control of a page, and the text beside each slider, from the values in
// force.
void RefreshPage(OptionsWindow& window, QWidget* page) {
    const SceneContext* context = GetSceneContext();
    if (!context) return;
    if (page == window.qualityPage) RefreshQualityPage(window, *context);
    if (page == window.lightingPage) RefreshLightingPage(window, *context);
    if (page == window.messagesPage) FillMessages(window);
}

QSlider* MakeSlider(QWidget* page, int id, Qt::Orientation orientation, int positions) {
    auto* slider = new QSlider(orientation, page);
    slider->setObjectName(IdName(id));
    slider->setRange(0, positions - 1);
    slider->setSingleStep(1);
    slider->setPageStep(positions > 10 ? 10 : 1);
    // A change counts when the arm comes to rest: on release after a drag, at once for
    // the keyboard, the wheel and clicks in the groove.
    slider->setTracking(false);
    return slider;
}

QLabel* MakeTextItem(QWidget* page, int id) {
    auto* text = new QLabel(page);
    text->setObjectName(IdName(id));
    text->setMinimumWidth(text->fontMetrics().horizontalAdvance(QStringLiteral("Scene Default")));
    return text;
}

QLabel* MakePicture(QWidget* page, int id) {
    auto* picture = new QLabel(page);
    picture->setObjectName(QStringLiteral("picture%1").arg(id));
    const QIcon icon(QStringLiteral(":/icons/%1.svg").arg(id));
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    picture->setPixmap(icon.pixmap(QSize(kPictureSize, kPictureSize), ratio));
    picture->setFixedSize(kPictureSize, kPictureSize);
    picture->setAlignment(Qt::AlignCenter);
    return picture;
}

QLabel* MakeStatusLine(QWidget* page, const char* text) {
    auto* status = new QLabel(QString::fromUtf8(text), page);
    status->setObjectName(QStringLiteral("statusLine"));
    status->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    return status;
}

// One of the three hint sliders: the setting is the hint value of the position.
// changed, when given, follows each new choice (what else the hint decides).
// A row's label, which names the slider for the tooltip and for screen readers.
void AddRowLabel(QGridLayout* grid, int row, QSlider* slider, const char* label, const char* tip) {
    auto* name = new QLabel(QString::fromUtf8(label), slider->parentWidget());
    name->setBuddy(slider);
    name->setToolTip(QString::fromUtf8(tip));
    slider->setToolTip(QString::fromUtf8(tip));
    slider->setAccessibleName(QString::fromUtf8(label));
    grid->addWidget(name, row, 0);
}

QSlider* AddHintRow(OptionsWindow& window, QGridLayout* grid, int row, const char* label,
                    const char* tip, int sliderId, int textId, QLabel** textOut,
                    int32_t SettingsRecord::*setting, void (*changed)(SettingsRecord&) = nullptr) {
    QWidget* page = window.qualityPage;
    QSlider* slider = MakeSlider(page, sliderId, Qt::Horizontal, kHintPositions);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    QLabel* text = MakeTextItem(page, textId);
    *textOut = text;
    AddRowLabel(grid, row, slider, label, tip);
    grid->addWidget(slider, row, 1);
    grid->addWidget(text, row, 2);
    OptionsWindow* w = &window;
    auto choose = [w, text, setting, changed](int position) {
        SceneContext* context = GetSceneContext();
        if (!context) return;
        context->settings.*setting = kGlDontCare + position;
        if (changed) changed(context->settings);
        PostRefresh(*w, 0, 0);
        text->setText(HintText(position));
    };
    QObject::connect(slider, &QSlider::valueChanged, page, choose);
    return slider;
}

QSlider* AddCreaseRow(OptionsWindow& window, QGridLayout* grid, int row) {
    QWidget* page = window.qualityPage;
    QSlider* slider = MakeSlider(page, kCreaseSlider, Qt::Horizontal, kCreasePositions);
    // The scene's own creases sit in the middle, marked like a detent.
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(kCreaseCentre);
    QLabel* text = MakeTextItem(page, kCreaseText);
    window.creaseText = text;
    AddRowLabel(grid, row, slider, "Smoothing angle",
                "Edges sharper than this angle stay sharp; the middle keeps the scene's own");
    grid->addWidget(slider, row, 1);
    grid->addWidget(text, row, 2);
    OptionsWindow* w = &window;
    QObject::connect(slider, &QSlider::valueChanged, page, [w, text](int position) {
        SceneContext* context = GetSceneContext();
        if (!context) return;
        // A smoothing pass reads the adjustment: it ends before the value changes, and a
        // new one starts from the main client when a scene is shown.
        StopSmoothing();
        const int change = position - kCreaseCentre;
        context->settings.creaseAdjust = static_cast<float>(change * kDegreesToRadians);
        text->setText(ChangeText(change));
        if (context->sceneReady.load(std::memory_order_acquire) == 1) PostRefresh(*w, 0, 1);
    });
    return slider;
}

QSlider* AddShininessRow(OptionsWindow& window, QGridLayout* grid, int row) {
    QWidget* page = window.qualityPage;
    QSlider* slider = MakeSlider(page, kShininessSlider, Qt::Horizontal, kShininessTop + 1);
    QLabel* text = MakeTextItem(page, kShininessText);
    window.shininessText = text;
    AddRowLabel(grid, row, slider, "Shininess",
                "How glossy materials look; the right end keeps the scene's own");
    grid->addWidget(slider, row, 1);
    grid->addWidget(text, row, 2);
    OptionsWindow* w = &window;
    QObject::connect(slider, &QSlider::valueChanged, page, [w, text](int position) {
        SceneContext* context = GetSceneContext();
        if (!context) return;
        const int change = position - kShininessTop;
        context->settings.shininessAdjust = static_cast<float>(change) / 100.0f;
        text->setText(ChangeText(change));
        PostRefresh(*w, 0, 0);
    });
    return slider;
}

void BuildQualityPage(OptionsWindow& window) {
    QWidget* page = window.qualityPage;
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(18);
    window.shading =
        AddHintRow(window, grid, 0, "Shading", "Flat or smooth shading of surfaces", kShadingSlider,
                   kShadingText, &window.shadingText, &SettingsRecord::shadingQuality);
    window.crease = AddCreaseRow(window, grid, 1);
    window.shininess = AddShininessRow(window, grid, 2);
    window.points =
        AddHintRow(window, grid, 3, "Points", "The size and smoothness of points", kPointSlider,
                   kPointText, &window.pointText, &SettingsRecord::pointQuality);
    // The polygon quality sets the segment counts of round shapes, which the next load
    // cuts them into.
    window.polygons = AddHintRow(
        window, grid, 4, "Round shapes",
        "How finely cones, cylinders and spheres are cut (at the next load)", kPolygonSlider,
        kPolygonText, &window.polygonText, &SettingsRecord::polygonQuality, SetSegmentCounts);
    auto* column = new QVBoxLayout(page);
    column->addLayout(grid);
    column->addStretch(1);
    column->addWidget(MakeStatusLine(page, kQualityStatus));
}

void BuildLightingPage(OptionsWindow& window) {
    QWidget* page = window.lightingPage;
    OptionsWindow* w = &window;

    // The headlight and the seven scene lights, each a vertical slider under its bulb.
    auto* lights = new QGridLayout;
    for (int k = 0; k < kSceneLights; ++k) {
        QLabel* picture = MakePicture(page, k == 0 ? kHeadlightPicture : kScenePicture);
        QSlider* slider = MakeSlider(page, kFirstLightSlider + k, Qt::Vertical, kIntensityTop + 1);
        const QString name =
            k == 0 ? QStringLiteral("Headlight") : QStringLiteral("Light %1").arg(k);
        slider->setAccessibleName(name);
        slider->setToolTip(k == 0 ? QStringLiteral("The headlight: a light at the eye")
                                  : QStringLiteral("The scene's light %1 (off when the scene has "
                                                   "fewer lights)")
                                        .arg(k));
        picture->setToolTip(name);
        slider->setMinimumHeight(200);
        auto* value = new QLabel(page);
        value->setObjectName(QStringLiteral("lightValue%1").arg(k));
        value->setAlignment(Qt::AlignCenter);
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
        window.lightValues[k] = value;
        lights->addWidget(picture, 0, k, Qt::AlignHCenter);
        lights->addWidget(slider, 1, k, Qt::AlignHCenter);
        lights->addWidget(value, 2, k, Qt::AlignHCenter);
        window.lights[k] = slider;
        QObject::connect(slider, &QSlider::valueChanged, page, [w, k](int position) {
            SceneContext* context = GetSceneContext();
            // A light of the scene being replaced: a move during a load is dropped, and
            // the slider shows the new scene's light once the load has ended.
            if (!context || LightsInUseByLoad()) return;
            context->lights[k].intensity = static_cast<float>(position) / 100.0f;
            w->lightValues[k]->setText(PercentText(position));
            PostRefresh(*w, 1, 0);
        });
    }

    auto* ambientRow = new QHBoxLayout;
    window.ambient = MakeSlider(page, kAmbientSlider, Qt::Horizontal, kIntensityTop + 1);
    window.ambient->setAccessibleName(QStringLiteral("Ambient light"));
    window.ambient->setToolTip(QStringLiteral("Ambient light: the light that reaches every side"));
    window.ambientValue = new QLabel(page);
    window.ambientValue->setObjectName(QStringLiteral("ambientValue"));
    window.ambientValue->setMinimumWidth(
        window.ambientValue->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
    ambientRow->addWidget(MakePicture(page, kAmbientPicture));
    ambientRow->addWidget(window.ambient, 1);
    ambientRow->addWidget(window.ambientValue);
    QObject::connect(window.ambient, &QSlider::valueChanged, page, [w](int position) {
        SceneContext* context = GetSceneContext();
        if (!context) return;
        w->ambientValue->setText(PercentText(position));
        // Held during a load, applied when the page is refreshed after it.
        if (LightsInUseByLoad()) {
            w->heldAmbient = position;
            return;
        }
        w->heldAmbient = -1;
        SetAmbient(*w, *context, position);
    });

    window.lightBalls = new QCheckBox(QStringLiteral("Show lights as balls"), page);
    window.lightBalls->setObjectName(IdName(kLightBallsBox));
    window.lightBalls->setToolTip(QStringLiteral("Draw a small ball where each light is"));
    // A click flips the setting, whatever the box showed.
    QObject::connect(window.lightBalls, &QCheckBox::clicked, page, [w] {
        SceneContext* context = GetSceneContext();
        if (!context) return;
        int32_t& show = context->settings.showLightBalls;
        show = show == 0 ? 1 : 0;
        PostRefresh(*w, 0, 0);
    });

    auto* column = new QVBoxLayout(page);
    column->addLayout(lights);
    column->addSpacing(12);
    column->addLayout(ambientRow);
    column->addSpacing(6);
    column->addWidget(window.lightBalls);
    column->addStretch(1);
    column->addWidget(MakeStatusLine(page, kLightingStatus));
}

void BuildMessagesPage(OptionsWindow& window) {
    QWidget* page = window.messagesPage;
    window.messageSummary = new QLabel(page);
    window.messageSummary->setObjectName(QStringLiteral("messageSummary"));
    window.messageList = new QTreeWidget(page);
    window.messageList->setObjectName(QStringLiteral("messageList"));
    window.messageList->setColumnCount(4);
    window.messageList->setHeaderLabels({QStringLiteral("Line"), QStringLiteral("Message"),
                                         QStringLiteral("Times"), QStringLiteral("File")});
    window.messageList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    window.messageList->setRootIsDecorated(false);
    window.messageList->setUniformRowHeights(true);
    window.messageList->setWordWrap(false);
    window.messageList->header()->setStretchLastSection(false);
    window.messageList->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    const QFontMetrics metrics = window.messageList->fontMetrics();
    window.messageList->setColumnWidth(0, metrics.horizontalAdvance(QStringLiteral("0000000")));
    window.messageList->setColumnWidth(2, metrics.horizontalAdvance(QStringLiteral("Times00")));
    window.messageList->setColumnWidth(3,
                                       metrics.horizontalAdvance(QStringLiteral("mistakes.wrl00")));
    window.copyMessages = new QPushButton(QStringLiteral("Copy"), page);
    window.copyMessages->setObjectName(QStringLiteral("copyMessages"));
    window.copyMessages->setToolTip(
        QStringLiteral("Copy the messages (the selected ones, or all) as text"));
    QTreeWidget* list = window.messageList;
    auto copy = [list] { QGuiApplication::clipboard()->setText(MessagesText(list)); };
    QObject::connect(window.copyMessages, &QPushButton::clicked, page, copy);
    // The list's own Ctrl+C would copy the current cell alone.
    list->installEventFilter(new CopyKeyFilter(list, copy));
    auto* top = new QHBoxLayout;
    top->addWidget(window.messageSummary, 1);
    top->addWidget(window.copyMessages);
    auto* column = new QVBoxLayout(page);
    column->addLayout(top);
    column->addWidget(window.messageList, 1);
    column->addWidget(MakeStatusLine(page, kMessagesStatus));
}

} // namespace

OptionsWindow* CreateOptionsWindow(QWidget* mainClient) {
    if (!GetSceneContext()) return nullptr;
    auto window = std::make_unique<OptionsWindow>();
    window->mainClient = mainClient;

    // A top-level window of its own, not a child of the main window; fixed in size, and
    // closing it only hides it (it never ends the program).
    window->frame =
        std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint |
                                               Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QWidget* frame = window->frame.get();
    frame->setAttribute(Qt::WA_QuitOnClose, false);
    frame->setWindowTitle(QStringLiteral("Lumvane - options"));
    frame->setFixedSize(kWindowWidth, kWindowHeight);
    frame->move(0, 0);

    window->notebook = new QTabWidget(frame);
    window->notebook->setObjectName(QStringLiteral("notebook"));
    window->notebook->setTabPosition(QTabWidget::North);
    auto* fill = new QVBoxLayout(frame);
    fill->setContentsMargins(0, 0, 0, 6);
    fill->addWidget(window->notebook);
    // Close and Escape hide the window, as its title bar's button does.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, frame);
    buttons->setObjectName(QStringLiteral("closeButtons"));
    buttons->setContentsMargins(6, 0, 6, 0);
    QObject::connect(buttons, &QDialogButtonBox::rejected, frame, &QWidget::hide);
    fill->addWidget(buttons);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), frame);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, frame, &QWidget::hide);

    window->qualityPage = new QWidget;
    window->qualityPage->setObjectName(QStringLiteral("5000"));
    BuildQualityPage(*window);
    RefreshPage(*window, window->qualityPage);
    window->notebook->addTab(window->qualityPage, QString::fromUtf8(kQualityTab));

    window->lightingPage = new QWidget;
    window->lightingPage->setObjectName(QStringLiteral("5100"));
    BuildLightingPage(*window);
    RefreshPage(*window, window->lightingPage);
    window->notebook->addTab(window->lightingPage, QString::fromUtf8(kLightingTab));

    window->messagesPage = new QWidget;
    window->messagesPage->setObjectName(QStringLiteral("messagesPage"));
    BuildMessagesPage(*window);
    RefreshPage(*window, window->messagesPage);
    window->notebook->addTab(window->messagesPage, QString::fromUtf8(kMessagesTab));

    // A page that comes to the front shows the values in force.
    OptionsWindow* w = window.get();
    QObject::connect(window->notebook, &QTabWidget::currentChanged, frame,
                     [w](int index) { RefreshPage(*w, w->notebook->widget(index)); });
    return window.release();
}

namespace {

// Beside the main window: to its right when the screen has room there, else to its left,
// else at the screen's right edge (over the main window only when nothing else fits).
QPoint PlaceBeside(const QWidget* frame, const QWidget* beside) {
    const QRect main = beside->frameGeometry();
    const QScreen* screen = beside->screen() ? beside->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(main.topLeft(), main.size());
    // The frame's own decoration is not known before it is shown: the main window's is
    // taken for it.
    const int decoration = main.width() - beside->width();
    const int width = frame->width() + decoration;
    const int gap = 8;
    int x = main.right() + 1 + gap;
    if (x + width > room.right() + 1) {
        x = main.left() - gap - width;
        if (x < room.left()) x = room.right() + 1 - width;
    }
    int y = std::max(room.top(), std::min(main.top(), room.bottom() + 1 - frame->height()));
    return {std::max(x, room.left()), y};
}

} // namespace

void ShowOptionsWindow(OptionsWindow* window, QWidget* beside) {
    if (!window) return;
    if (beside && !window->frame->isVisible())
        window->frame->move(PlaceBeside(window->frame.get(), beside));
    // The light table changes with every scene loaded while the window was hidden.
    RefreshPage(*window, window->notebook->currentWidget());
    window->frame->show();
    window->frame->raise();
    window->frame->activateWindow();
}

void ToggleOptionsWindow(OptionsWindow* window, QWidget* beside) {
    if (!window) return;
    if (window->frame->isVisible())
        window->frame->hide();
    else
        ShowOptionsWindow(window, beside);
}

void ShowOptionsMessages(OptionsWindow* window, QWidget* beside) {
    if (!window) return;
    window->notebook->setCurrentWidget(window->messagesPage);
    ShowOptionsWindow(window, beside);
}

void RefreshMessagesPage(OptionsWindow* window) {
    if (window) RefreshPage(*window, window->messagesPage);
}

void RefreshLightingAfterLoad(OptionsWindow* window) {
    SceneContext* context = GetSceneContext();
    if (!window || !context || LightsInUseByLoad()) return;
    // The ambient light is the viewer's own setting, kept from scene to scene: a
    // position chosen during the load takes effect now, for the new scene.
    if (window->heldAmbient >= 0)
        SetAmbient(*window, *context, std::exchange(window->heldAmbient, -1));
    RefreshLightingPage(*window, *context);
}

void CloseOptionsWindow(OptionsWindow* window) {
    delete window;
}

QWidget* OptionsWindowWidget(OptionsWindow* window) {
    return window ? window->frame.get() : nullptr;
}
