// SPDX-License-Identifier: MIT
// Answers the modal dialogs that a front-end action opens, from a timer running inside the
// dialog's own event loop, so tests drive the real QMessageBox and QFileDialog.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>

#include <functional>
#include <memory>

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QPointer<QWidget> parent;
    QList<QSize> window_icon_sizes;  // read while the box is up: an icon outlives no application
    bool as_markup = false;          // whether the box shows its text as rich text
};

// While alive, every message box that becomes the active modal widget is recorded and closed
// with its first button. Any other modal dialog goes to `other`, which must close it; without
// one it is counted in unexpected() and rejected, so a stray dialog cannot hang the test.
class ModalAnswerer {
public:
    using OtherHandler = std::function<void(QWidget*)>;

    explicit ModalAnswerer(OtherHandler other = {}) : other_(std::move(other)), timer_(std::make_unique<QTimer>())
    {
        timer_->setInterval(5);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { poll(); });
        timer_->start();
    }

    const QList<SeenBox>& boxes() const { return boxes_; }
    int others() const { return others_; }
    int unexpected() const { return unexpected_; }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            const bool as_markup = box->textFormat() == Qt::RichText ||
                                   (box->textFormat() == Qt::AutoText && Qt::mightBeRichText(box->text()));
            boxes_.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->parentWidget(),
                           box->windowIcon().availableSizes(), as_markup});
            const QList<QAbstractButton*> buttons = box->buttons();
            if (buttons.isEmpty())
                box->reject();
            else
                buttons.first()->click();
            return;
        }
        if (other_) {
            ++others_;
            other_(modal);
            return;
        }
        ++unexpected_;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

    OtherHandler other_;
    std::unique_ptr<QTimer> timer_;
    QList<SeenBox> boxes_;
    int others_ = 0;
    int unexpected_ = 0;
};
