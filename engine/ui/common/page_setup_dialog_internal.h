// The page setup dialog of the designer and the preview: paper size, orientation, margins.
#pragma once

#include "engine/core/template.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QRadioButton;

namespace engine::ui {

class PageSetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit PageSetupDialog(const PageSetup& setup, QWidget* parent = nullptr);

    PageSetup pageSetup() const;

    // Widgets by role, for tests and drivers.

private:
    void paperChosen(int index);
    void sizeEdited();

    QComboBox* paper_;
    QDoubleSpinBox* width_;
    QDoubleSpinBox* height_;
    QRadioButton* portrait_;
    QRadioButton* landscape_;
    QDoubleSpinBox* left_;
    QDoubleSpinBox* top_;
    QDoubleSpinBox* right_;
    QDoubleSpinBox* bottom_;
};

} // namespace engine::ui
