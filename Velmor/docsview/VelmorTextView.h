#pragma once
// One block's text: a read-only text view whose document is built run by run from char formats
// (never from markup, never loading a resource), as tall as its text at the width it gets, with
// no scroll bars. A click on a link reports the link's text as written; nothing opens by itself.

#include <QTextEdit>

#include "Velmor/docs/VelmorText.h"

namespace velmor {

class VelmorTextView : public QTextEdit {
    Q_OBJECT
public:
    struct Look {
        QFont font;
        QColor color;
        double size = 13.5;
        double lineSpacing = 0;  // extra points between lines
        Qt::Alignment align = Qt::AlignLeft;
        bool wrap = true;
        // Every colour of the text, inline code and links included, is drawn at this opacity.
        double opacity = 1;
    };

    VelmorTextView(const VelmorText& text, const Look& look, bool selectable, QWidget* parent = nullptr);

    // Characters past which a text is cut: laying out a megabyte took most of a second.
    static constexpr qsizetype kMostChars = 50000;

    QString plainText() const { return toPlainText(); }
    // The characters of the whole text when it was cut to kMostChars, else 0.
    qsizetype cutFrom() const { return m_cutFrom; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The height of the text laid out at `width`.
    int heightAt(int width) const;

signals:
    void linkActivated(const QString& link);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    QVariant loadResource(int type, const QUrl& name) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    // Letters in a row past which a word is laid out by breaking anywhere.
    static constexpr qsizetype kLongWord = 200;
    static bool hasLongWord(const QString& text);
    void fitHeight();

    bool m_wrap = true;
    qsizetype m_cutFrom = 0;
    QString m_pressedLink;
    QPoint m_pressAt;
};

}  // namespace velmor
