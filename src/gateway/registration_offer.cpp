/*
 * Builds the answer to the registration offer without calling the gateway. It is a fixed status
 * 200 whose body holds the disclaimer in Russian under "text", in English under "text_en", and its
 * version under "version". Both texts are compile-time constants in this file and are copied into
 * a new JSON body on every call.
 */
#include "gateway/response.hpp"

namespace tamzo::gateway {
namespace {

// Six paragraphs separated by one empty line, no line feed at the end; the
// page shows the text of the active language.
constexpr std::string_view disclaimer_ru =
    "Регистрируясь в сервисе Тамзо, вы подтверждаете, что ознакомились с настоящим уведомлением, и принимаете условия "
    "использования сервиса в той мере, в какой это допускает применимое законодательство Российской Федерации.\n\n"
    "Вы обязуетесь использовать сервис законно и несёте ответственность за сообщения, файлы, имена, описания групп и "
    "каналов и иные материалы, которые вы создаёте, размещаете или отправляете с помощью сервиса.\n\n"
    "Сервис предоставляется для обмена сообщениями «как есть», без гарантий бесперебойной доступности, отсутствия "
    "ошибок, совместимости с любым вашим устройством, а также отсутствия сбоев связи, инфраструктуры, браузера, сети, "
    "хранилища или сторонних сервисов.\n\n"
    "Оператор не несёт ответственности за действия и материалы пользователей, за последствия незаконного использования "
    "сервиса и за убытки, возникшие по причинам вне его разумного контроля, за исключением случаев, когда ограничение "
    "такой ответственности запрещено императивными нормами закона.\n\n"
    "Для регистрации, входа, защиты сеансов, обмена сообщениями и исполнения обязанностей оператора по "
    "законодательству о персональных данных обрабатываются адрес электронной почты или номер телефона, пароль в виде "
    "защищённого хэша, данные сеансов и технические данные учётной записи.\n\n"
    "Обязательные права пользователей и требования применимого законодательства имеют приоритет над любыми положениями "
    "настоящего уведомления, которые им противоречат; такие положения в этой части не применяются.";

// The English counterpart, stored under text_en and laid out the same way: six paragraphs joined
// by one empty line, with no final line feed. Editing one text without the other leaves the two
// languages saying different things under one version.
constexpr std::string_view disclaimer_en =
    "By registering, you confirm that you have read this notice and accept the terms of use of the Tamzo service to "
    "the extent permitted by the applicable law of the Russian Federation.\n\n"
    "You agree to use the service lawfully and you are responsible for the messages, files, names, group and channel "
    "descriptions and any other materials that you create or send.\n\n"
    "The service is provided for messaging \"as is\". The operator does not guarantee uninterrupted availability, "
    "freedom from errors, compatibility with every device, or the absence of failures in connectivity, infrastructure, "
    "the browser, the network, storage or third-party services.\n\n"
    "The operator is not liable for the actions and materials of users, for the consequences of unlawful use of the "
    "service, or for losses beyond its reasonable control, except where mandatory law does not allow such liability to "
    "be limited.\n\n"
    "To register you, sign you in, protect your sessions, deliver messages and meet its legal obligations under the "
    "personal data law, the Tamzo operator processes your e-mail address or phone number, your password as a protected "
    "hash, session data and technical account data.\n\n"
    "Mandatory rights of users and requirements of the applicable law prevail over any part of this notice that "
    "conflicts with them.";

}  // namespace

// registration_disclaimer_version is declared outside this file, so changing a text here does not
// change the version this answer reports. The register route's body keys include
// registration_disclaimer_version and registration_disclaimer_accepted.
GatewayResponse registration_offer() {
  return GatewayResponse{
      .status = 200,
      .body = json::Json{{"text", std::string(disclaimer_ru)},
                         {"text_en", std::string(disclaimer_en)},
                         {"version", std::string(registration_disclaimer_version)}},
  };
}

}  // namespace tamzo::gateway
