#include "app/unLumora.h"

void TfmLumora::dgPicturesDblClick() {}
void TfmLumora::dgPicturesKeyDown(int &, Qt::KeyboardModifiers) {}
void TfmLumora::opSavePicClick() {}
void TfmLumora::opSaveSrcClick() {}
void TfmLumora::opToClipboardClick() {}
void TfmLumora::opOpenInBrowserClick() {}
void TfmLumora::IdHTTPWorkBegin(qint64) {}
void TfmLumora::IdHTTPWork(qint64) {}
void TfmLumora::IdHTTPWorkEnd() {}
