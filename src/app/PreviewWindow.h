#pragma once
#include "platform/io/HttpClient.h"
#include "platform/io/SourcePicture.h"
#include "platform/io/Transport.h"

#include <QImage>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <optional>

class QComboBox;
class QLabel;
class QMenu;
class TSourceCache;

// One address a picture may be shown from, with what is known of it.
struct TPreviewSource {
    QByteArray address;
    QString service; // the one that gave it; empty when unknown
    QSize size;      // checked or announced; empty when unknown
};

// The main window's side of a preview: its pictures, and what follows a move or a save.
class TPreviewHost
{
public:
    virtual int previewCount() const = 0;
    virtual QImage previewThumbnail(int index) const = 0;
    // Empty when the picture has no source address.
    virtual QByteArray previewSource(int index) const = 0;
    // The table's current cell follows the preview.
    virtual void previewMoved(int index) = 0;
    // Saves the source picture as Ctrl+Enter in the table does.
    virtual void previewSave(int index) = 0;
    // False while a search or a download of the window is under way: what the user asked
    // for has the line to itself.
    virtual bool previewMayLoad() const = 0;
    // What the check of its sources found ("1920 × 1080 JPEG"); empty when it has not.
    virtual QString previewChecked(int) const { return {}; }
    // Every address the picture may be shown from, previewSource first; a picture found
    // several times has several.
    virtual QList<TPreviewSource> previewSources(int index) const
    {
        const QByteArray address = previewSource(index);
        return address.isEmpty() ? QList<TPreviewSource>() : QList<TPreviewSource>{{address, {}, {}}};
    }
    // The picture a move by `step` goes to: the one beside it in the table; -1 past its ends.
    virtual int previewStep(int index, int step) const { return index + step; }

protected:
    ~TPreviewHost() = default;
};

// A look at one picture of the table before it is taken: its thumbnail at once, enlarged,
// then its source picture once that has arrived, fitted into the window. The source comes
// through a client of the window's own, with the transport the main window hands out at each
// load, a transfer moved on from a timer so that the window keeps answering; it is decoded on
// a thread of the window's own. Every source that arrived goes into the cache. A picture with
// several sources lists them above it (Up and Down move between them); one that fails gives
// way to the next by itself.
class TfmPreview : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 64LL * 1024 * 1024;
    static constexpr qint64 kMaxPixels = 100'000'000;

    enum class TState {
        Empty,       // nothing shown
        Loading,     // the thumbnail shown, the source on its way
        Source,      // the source shown
        Failed,      // the thumbnail shown with why the source is not
        Interrupted, // the thumbnail shown; the load was stopped before its end
    };

    TfmPreview(TPreviewHost &host, TTransportHome &transports, TSourceCache &cache, QWidget *parent);
    ~TfmPreview() override;

    // Shows picture `index` of the host, and the window with it.
    void showPicture(int index);
    // Drops the transfer and the decoding under way; true when there was one.
    bool stopLoading();

    int picture() const { return m_index; }
    // The shown one among the picture's sources, and all of them.
    int sourceIndex() const { return m_at; }
    const QList<TPreviewSource> &sources() const { return m_sources; }
    // Shows the picture from its source `k`.
    void showSource(int k);
    TState state() const { return m_state; }
    // The line under the picture: empty, the load, or why the source is not shown.
    QString message() const;
    // What is drawn, before it is fitted into the window.
    const QImage &shownImage() const { return m_image; }
    // The source picture's own size and format, once its head was read.
    QSize sourceSize() const { return m_head.size; }
    // Transfers its client has under way: one while a source comes.
    int transfers() const { return m_http.transfers(); }

    // The client's limits for a preview: those of the source downloads, with the size cap.
    static THttpLimits fnLimits(THttpLimits downloads);
    // A picture's size, format and file size, as the title shows them.
    static QString fnDescription(QSize size, const QByteArray &format, qint64 bytes);
    // "2. Bing, 1920 × 1080 — <address>": as the list of sources names one.
    static QString fnSourceText(int k, const TPreviewSource &source);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void prTick();
    void prArrived(const QByteArray &body);
    void prDecoded(quint64 serial, const TSourcePicture &picture);
    void prFail(const QString &reason);
    void prLoad(); // the shown source's
    void prUpdateTitle();
    void prListSources();
    // The source shown was refused or failed for `reason`; false when no other is left.
    bool prNextSource(const QString &reason);
    // What the sources that failed said, for the line under the picture.
    QString fnFailedText() const;
    void prShowMessage(const QString &text);
    QRect fnPictureArea() const;
    QSize fnDecodeBound() const;

    TPreviewHost &m_host;
    TTransportHome &m_transports;
    THttpClient m_http;
    TTransport m_transport; // of the last load
    TSourceCache &m_cache;
    QLabel *m_message = nullptr;
    QComboBox *m_list = nullptr; // the picture's sources, when it has several
    QTimer m_poll;
    QThreadPool m_decoder;

    int m_index = -1;
    QList<TPreviewSource> m_sources;
    int m_at = 0;                        // in m_sources
    QList<QPair<int, QString>> m_failed; // the sources of the picture that failed, and why
    QByteArray m_address;
    TState m_state = TState::Empty;
    std::optional<THttpClient::TTransferId> m_transfer;
    // A decoding that ends after a move or a stop finds its serial out of date.
    std::atomic<quint64> m_serial{0};
    bool m_decoding = false;
    qint64 m_fileBytes = 0;
    TSourcePicture m_head;
    QImage m_image;
    QImage m_fitted; // m_image fitted into the window, made once per size
};
