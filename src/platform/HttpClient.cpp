#include "platform/HttpClient.h"

#include "platform/Errors.h"

struct THttpClient::Impl {};

THttpClient::THttpClient() : d(std::make_unique<Impl>()) {}
THttpClient::~THttpClient() = default;

void THttpClient::get(const QByteArray &, QIODevice &) { throw LumoraError("not implemented"); }
