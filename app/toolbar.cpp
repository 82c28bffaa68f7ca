/*
 * Builds the toolbar from one table: each entry becomes a button at a fixed place on a strip, and
 * a click passes the entry's command id to the caller's function. The strip shows the buttons that
 * fit its width and offers the others in a menu that is filled each time it opens. Buttons are
 * found again by an object name made from the command id, so CreateToolbar and ToolbarButton must
 * build that name alike. Each button carries the id of its picture as a property, which
 * SetButtonPicture changes along with the icon.
 */
#include "app/toolbar.h"

#include <QImageReader>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>
#include <QVariant>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// The offsets are multiples of 34, a button of 32 pixels and a gap of 2; a multiple left out, such
// as 136 after Exit, sets groups apart. The last three entries run from right to left, so the
// order of the table is not the order on the screen.
constexpr std::array<ToolbarButtonEntry, 13> kButtons = {{
    {CMD_OPEN, 0, "Open a scene file"},
    {CMD_SAVE_PICTURE, 34, "Save picture: the frame shown as a PNG file"},
    {CMD_OPTIONS, 68, "Options: rendering quality and lights"},
    {CMD_EXIT, 102, "Exit Lumvane"},
    {CMD_ZOOM_IN, 170, "Zoom in: narrow the field of view"},
    {CMD_ZOOM_OUT, 204, "Zoom out: widen the field of view"},
    {CMD_SHADING, 272, "Smooth or flat shading"},
    {CMD_TEXTURE, 306, "Texture mapping on or off"},
    {CMD_POLYGON_MODE, 340, "Polygons filled, as lines or as points"},
    {CMD_CYCLE_CAMERAS, 408, "Cycle cameras: the scene's cameras, then the whole scene"},
    {CMD_NEXT_URL, 510, "Next URL: load the scene again"},
    {CMD_STOP_LOADING, 476, "Stop loading the scene"},
    {CMD_PREVIOUS_URL, 442, "Previous URL: load the scene again"},
}};

constexpr int kBackgroundWidth = 560;
constexpr int kBackgroundHeight = 33;
constexpr const char* kPictureProperty = "bitmap";

QString PicturePath(int bitmap) {
    return QStringLiteral(":/icons/%1.svg").arg(bitmap);
}

// Shading and texture start with the picture of their setting, and polygon mode always starts as
// filled. For the other commands the command id is also the picture's id: CMD_OPEN takes
// ":/icons/3010.svg".
int FirstPicture(int id, const SettingsRecord& settings) {
    if (id == CMD_SHADING) return settings.smoothShading ? PICTURE_SMOOTH : PICTURE_FLAT;
    if (id == CMD_TEXTURE)
        return settings.texturesEnabled ? PICTURE_TEXTURE_ON : PICTURE_TEXTURE_OFF;
    if (id == CMD_POLYGON_MODE) return PICTURE_FILLED;
    return id;
}

// The strip the buttons sit on, with the toolbar's background picture stretched over
// it. The buttons keep their places whatever its width; in a strip too narrow for them
// all, those that do not fit give way to the overflow button at the right edge, whose
// menu holds their commands.
class ToolbarStrip final : public QWidget {
  public:
    explicit ToolbarStrip(QWidget* parent) : QWidget(parent) {
        setFixedHeight(kToolbarHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QImageReader reader(PicturePath(PICTURE_TOOLBAR_BACKGROUND));
        // Set before the read, so that the reader delivers the picture at this size.
        reader.setScaledSize(QSize(kBackgroundWidth, kBackgroundHeight));
        // A picture that cannot be read gives a null pixmap, and paintEvent then fills the strip
        // with the window colour.
        background_ = QPixmap::fromImage(reader.read());
        overflow_ = new QToolButton(this);
        overflow_->setObjectName(QStringLiteral("toolbarOverflow"));
        overflow_->setText(QStringLiteral("\u00bb"));
        overflow_->setToolTip(QStringLiteral("More commands"));
        overflow_->setAutoRaise(true);
        overflow_->setFocusPolicy(Qt::NoFocus);
        overflow_->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(overflow_);
        menu->setObjectName(QStringLiteral("toolbarOverflowMenu"));
        // Filled when it opens, with the hidden buttons' pictures and states as they are.
        QObject::connect(menu, &QMenu::aboutToShow, this, [this] { FillOverflowMenu(); });
        overflow_->setMenu(menu);
        overflow_->hide();
    }

    // A width of 0 lets the layout make the strip narrower than its row of buttons; the overflow
    // button depends on that.
    QSize sizeHint() const override { return {0, kToolbarHeight}; }
    QSize minimumSizeHint() const override { return {0, kToolbarHeight}; }

    // Shows the buttons that fit and hides the others behind the overflow button.
    void Arrange() {
        // 48 - 10 - 32 = 6 pixels from the top, the same as in CreateToolbar.
        const int top = kToolbarHeight - kButtonBottom - kButtonSize;
        const int overflowWidth = kButtonSize / 2 + 4;
        int needed = 0;
        for (const ToolbarButtonEntry& entry : kButtons)
            needed = std::max(needed, kButtonLeft + entry.x + kButtonSize);
        // The last button ends at 10 + 510 + 32 = 552. From that width on the whole strip is room;
        // below it the 20 pixels of the overflow button are taken off. At a width of 514 the room
        // is 494, so the buttons at offsets 476 and 510 are hidden.
        const int room = needed <= width() ? width() : width() - overflowWidth;
        bool hidden = false;
        for (QToolButton* button : Buttons()) {
            // QRect::right() is the last pixel inside the button, not the one after it, hence the
            // strict comparison.
            const bool fits = button->geometry().right() < room;
            button->setVisible(fits);
            hidden |= !fits;
        }
        overflow_->setVisible(hidden);
        overflow_->setGeometry(width() - overflowWidth, top, overflowWidth, kButtonSize);
    }

    void FillOverflowMenu() {
        QMenu* menu = overflow_->menu();
        menu->clear();
        for (QToolButton* button : Buttons()) {
            // The menu opens from a strip on the screen, so a button that is not visible here is
            // one that Arrange has hidden.
            if (button->isVisible()) continue;
            QAction* action = menu->addAction(button->icon(), button->toolTip());
            action->setEnabled(button->isEnabled());
            // The entry clicks the hidden button itself, so the command takes the same path as
            // from the toolbar.
            QObject::connect(action, &QAction::triggered, button, &QToolButton::click);
        }
    }

  protected:
    void resizeEvent(QResizeEvent*) override { Arrange(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (background_.isNull())
            painter.fillRect(rect(), palette().window());
        else
            painter.drawPixmap(rect(), background_);
    }

  private:
    // The command buttons, left to right.
    std::vector<QToolButton*> Buttons() const {
        std::vector<QToolButton*> buttons;
        // Only direct children, so that tool buttons deeper in the tree are left out.
        for (QToolButton* button : findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
            if (button != overflow_) buttons.push_back(button);
        // The children come in the order of creation; sorting by position puts the last three, and
        // so the menu's entries, in their order on the screen.
        std::sort(buttons.begin(), buttons.end(),
                  [](const QToolButton* a, const QToolButton* b) { return a->x() < b->x(); });
        return buttons;
    }

    QPixmap background_;
    QToolButton* overflow_ = nullptr;
};

} // namespace

std::span<const ToolbarButtonEntry> ToolbarButtons() {
    return kButtons;
}

QIcon ToolbarPicture(int bitmap) {
    return QIcon(PicturePath(bitmap));
}

QToolBar* CreateToolbar(QMainWindow* frame, const SettingsRecord& settings,
                        std::function<void(int)> command) {
    auto* toolbar = new QToolBar(frame);
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar->setFixedHeight(kToolbarHeight);
    toolbar->setStyleSheet(
        QStringLiteral("QToolBar { border: 0px; margin: 0px; padding: 0px; spacing: 0px; }"));
    toolbar->layout()->setContentsMargins(0, 0, 0, 0);

    auto* strip = new ToolbarStrip(toolbar);
    strip->setObjectName(QStringLiteral("toolbarStrip"));
    const int top = kToolbarHeight - kButtonBottom - kButtonSize;
    for (const ToolbarButtonEntry& entry : kButtons) {
        auto* button = new QToolButton(strip);
        button->setObjectName(QStringLiteral("button%1").arg(entry.id));
        button->setProperty("commandId", entry.id);
        button->setGeometry(kButtonLeft + entry.x, top, kButtonSize, kButtonSize);
        button->setIconSize(QSize(kButtonSize, kButtonSize));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(QString::fromUtf8(entry.tip));
        button->setStyleSheet(QStringLiteral("QToolButton { border: 0px; padding: 0px; }"
                                             "QToolButton:pressed { background: #40000000; }"));
        // Copied for the lambda, which outlives this turn of the loop.
        const int id = entry.id;
        QObject::connect(button, &QToolButton::clicked, frame, [command, id] { command(id); });
        button->setIcon(ToolbarPicture(FirstPicture(id, settings)));
        button->setProperty(kPictureProperty, FirstPicture(id, settings));
    }
    // Arrange looks at the strip's children, so it comes after all the buttons have been made.
    strip->Arrange();
    toolbar->addWidget(strip);
    frame->addToolBar(Qt::TopToolBarArea, toolbar);
    return toolbar;
}

// Null for a null toolbar as well as for an id without a button, so callers must check the result.
QToolButton* ToolbarButton(QToolBar* toolbar, int id) {
    if (!toolbar) return nullptr;
    return toolbar->findChild<QToolButton*>(QStringLiteral("button%1").arg(id));
}

void SetButtonPicture(QToolBar* toolbar, int id, int bitmap) {
    QToolButton* button = ToolbarButton(toolbar, id);
    if (!button) return;
    button->setIcon(ToolbarPicture(bitmap));
    button->setProperty(kPictureProperty, bitmap);
}

// A null button, or one without the property, gives 0.
int ButtonPicture(const QToolButton* button) {
    return button ? button->property(kPictureProperty).toInt() : 0;
}
