#include "platform/web_browser/web_browser_texts.h"

#include "platform/web_browser/response_reader.h"

namespace web_browser_texts {

QString addressInvalid() { return QStringLiteral("O endereço do pedido não é válido; nada foi enviado ao servidor."); }

QString credentialsOnlyLocal()
{
    return QStringLiteral("As credenciais só são enviadas ao servidor local (localhost); nada foi enviado.");
}

QString notThisMachine(const QString &host)
{
    return u"O endereço " % host % u" não é deste computador; nada foi enviado ao servidor.";
}

QString cannotConnect(const QString &where) { return u"Não foi possível conectar ao servidor em " % where % u'.'; }

QString closedWithoutAnswer(const QString &where)
{
    return u"O servidor em " % where % u" fechou a conexão sem responder.";
}

QString closedMidAnswer(const QString &where)
{
    return u"O servidor em " % where % u" fechou a conexão no meio da resposta.";
}

QString headTooLarge(const QString &where)
{
    return u"O cabeçalho da resposta do servidor em " % where % u" passou de " %
           QString::number(ResponseReader::kMaxHeadLines) % u" linhas ou " %
           QString::number(ResponseReader::kMaxHeadBytes / 1024) % u" KiB; a conexão foi fechada.";
}

QString late(const QString &where) { return u"O servidor em " % where % u" não respondeu a tempo."; }

QString redirectNotFollowed()
{
    return QStringLiteral("O servidor mandou o pedido para outro endereço, que não foi seguido.");
}

QString credentialsRefused() { return QStringLiteral("O servidor recusou as credenciais (401)."); }

QString errorStatus(int status) { return u"O servidor respondeu com o erro " % QString::number(status) % u'.'; }

QString requestFailed(const QString &where) { return u"O pedido ao servidor em " % where % u" falhou."; }

QString pageAddress(const QString &address) { return u"Endereço: " % address; }

QString answerCut()
{
    return QStringLiteral("A resposta do servidor passou de 1 MiB e foi cortada; abaixo, o primeiro 1 MiB dela.");
}

QString pageTooComplex()
{
    return QStringLiteral("A página do servidor é complexa demais para ser mostrada formatada; abaixo, o texto dela.");
}

QString pageTooLarge()
{
    return QStringLiteral("A página do servidor é grande demais para ser mostrada formatada; abaixo, o texto dela como "
                          "veio.");
}

} // namespace web_browser_texts
