// Every text the interface shows, in Russian (the default) and English.
// Texts that come from the gateway are never looked up here, and failure
// codes reach the catalogue only through the keys that errorKey chooses.

/** @typedef {"ru" | "en"} Locale */
/** @typedef {(key: string) => string} Lookup */

/** @type {Readonly<Record<string, readonly [string, string]>>} */
export const translations = Object.freeze({
  // Sections and common controls
  chats: ["Чаты", "Chats"],
  contacts: ["Контакты", "Contacts"],
  settings: ["Настройки", "Settings"],
  profile: ["Профиль", "Profile"],
  chatList: ["Список чатов", "Chat list"],
  navigation: ["Навигация", "Navigation"],
  allChats: ["Все чаты", "All chats"],
  people: ["Люди", "People"],
  groups: ["Группы", "Groups"],
  channels: ["Каналы", "Channels"],
  search: ["Поиск", "Search"],
  more: ["Ещё", "More"],
  back: ["Назад", "Back"],
  cancel: ["Отмена", "Cancel"],
  close: ["Закрыть", "Close"],
  retry: ["Повторить", "Retry"],
  loading: ["Загрузка…", "Loading…"],
  startup: ["Открываем приложение…", "Opening the app…"],
  moreResults: ["Показать ещё", "Show more results"],

  // Sign-in, registration and recovery
  login: ["Войти", "Sign in"],
  register: ["Регистрация", "Create an account"],
  signInTitle: ["Вход в Тамзо", "Sign in to Tamzo"],
  signInHint: ["Откройте переписку через свой аккаунт Тамзо.", "Open conversations with your Tamzo account."],
  identifier: ["Email или телефон", "Email or phone"],
  email: ["Email", "Email"],
  password: ["Пароль", "Password"],
  repeatPassword: ["Повторите пароль", "Repeat the password"],
  show: ["Показать", "Show"],
  hide: ["Скрыть", "Hide"],
  remember: ["Запомнить меня на этом устройстве", "Remember me on this device"],
  offerAccept: ["Я принимаю условия регистрации", "I accept the registration terms"],
  offerUnavailable: [
    "Условия регистрации недоступны. Повторите попытку.",
    "The registration terms are unavailable. Try again.",
  ],
  registerSubmit: ["Зарегистрироваться", "Create the account"],
  confirm: ["Подтвердить", "Confirm"],
  confirmTitle: ["Подтверждение email", "Confirm your email"],
  confirmHint: ["Введите код из письма.", "Enter the code from your email."],
  code: ["Код", "Code"],
  resend: ["Отправить код ещё раз", "Send the code again"],
  resent: ["Код отправлен", "Code sent"],
  recoverLink: ["Забыли пароль?", "Forgot your password?"],
  recoverTitle: ["Восстановление пароля", "Reset your password"],
  sendRecovery: ["Отправить ссылку", "Send the link"],
  recoverySent: [
    "Если адрес связан с аккаунтом, отправим ссылку для смены пароля.",
    "If the address belongs to an account, we will send a password reset link.",
  ],
  recoveryLinkReady: ["У меня есть ссылка", "I have the link"],
  recoveryToken: ["Ссылка или код из письма", "Link or code from the email"],
  changePassword: ["Сменить пароль", "Change the password"],
  passwordChanged: ["Пароль изменён", "Password changed"],
  passwordsMismatch: ["Пароли не совпадают.", "The passwords do not match."],
  passwordHint: ["Используйте не менее восьми символов.", "Use at least eight characters."],
  gatewaySetup: [
    "Адрес шлюза задаётся при запуске приложения.",
    "The gateway address is supplied when the app is launched.",
  ],
  gatewayHint: [
    "Проверьте настройку подключения и перезапустите Тамзо.",
    "Check the connection settings and reopen Tamzo.",
  ],
  offline: ["Нет связи со шлюзом. Проверяем подключение.", "The gateway is offline. Checking the connection."],
  sessionEnded: ["Сеанс завершён. Войдите снова.", "Your session ended. Sign in again."],

  // Account and settings
  name: ["Имя", "Name"],
  nickname: ["Никнейм", "Nickname"],
  status: ["Статус", "Status"],
  language: ["Язык", "Language"],
  appearance: ["Оформление", "Appearance"],
  light: ["Светлая тема", "Light theme"],
  dark: ["Тёмная тема", "Dark theme"],
  save: ["Сохранить", "Save"],
  saved: ["Настройки сохранены", "Settings saved"],
  logout: ["Выйти", "Sign out"],
  logoutPrompt: ["Выйти из аккаунта?", "Sign out of this account?"],
  logoutRemoteUnknown: [
    "Вы вышли на этом устройстве. Статус завершения сеанса на сервере неизвестен.",
    "Signed out on this device. The server session status is unknown.",
  ],
  logoutStatusUnknown: ["Не удалось проверить статус выхода.", "The sign-out status is unknown."],
  desktopNotifications: ["Системные уведомления Тамзо", "Tamzo desktop notifications"],
  avatar: ["Аватар", "Avatar"],
  changeAvatar: ["Сменить аватар", "Change the avatar"],
  changeDetails: ["Изменить данные", "Change the details"],
  privacy: ["Приватность", "Privacy"],
  discoverEmail: ["Находить меня по точному email", "Find me by my exact email"],
  discoverPhone: ["Находить меня по точному телефону", "Find me by my exact phone"],
  temporarySession: ["Вход сохранится до закрытия приложения.", "You will stay signed in until the app closes."],

  // Lists and search
  searchPlaceholder: ["Имя, никнейм или email", "Name, nickname or email"],
  searchHint: [
    "Введите имя, никнейм, точный email или телефон.",
    "Enter a name, nickname, exact email or phone.",
  ],
  searchEmpty: ["По вашему запросу ничего не найдено.", "No results match your search."],
  noChats: ["Пока нет чатов", "No chats yet"],
  noContacts: ["Пока нет контактов", "No contacts yet"],
  findContact: ["Найти контакт", "Find a contact"],
  emptyTitle: ["Выберите переписку", "Choose a conversation"],
  emptyHint: [
    "Откройте переписку из списка или начните новый диалог.",
    "Open a conversation or start a new one.",
  ],
  newChat: ["Новый чат", "New chat"],
  inConversations: ["В переписках", "In conversations"],
  unread: ["Новые сообщения", "New messages"],

  // Conversations and their dialogs
  direct: ["Личный чат", "Direct chat"],
  group: ["Группа", "Group"],
  channel: ["Канал", "Channel"],
  secret: ["Секретный чат", "Secret chat"],
  participant: ["Участник", "Participant"],
  newGroup: ["Новая группа", "New group"],
  newChannel: ["Новый канал", "New channel"],
  groupName: ["Название группы", "Group name"],
  channelName: ["Название канала", "Channel name"],
  nameHint: ["Введите название без пробелов.", "Enter a name with no spaces."],
  description: ["Описание", "Description"],
  create: ["Создать", "Create"],
  members: ["Участники", "Members"],
  contactAdd: ["Добавить в контакты", "Add to contacts"],
  eligibleContacts: ["Контакты для добавления", "Contacts you can add"],
  addMember: ["Добавить участника", "Add a member"],
  groupFindMember: ["Найти участника", "Find a member"],
  groupSearchResults: ["Результаты поиска", "Search results"],
  groupMembersAdminOnly: [
    "Добавлять участников могут администраторы группы.",
    "Group admins can add members.",
  ],
  groupMembersClosed: [
    "В закрытую группу нельзя добавлять участников.",
    "A closed group cannot accept new members.",
  ],
  noEligibleContacts: ["Нет контактов для добавления.", "No contacts are available to add."],
  memberAdded: ["Участник добавлен.", "Member added."],
  memberAlreadyAdded: ["Пользователь уже в группе.", "This person is already in the group."],
  groupChanged: [
    "Не удалось добавить участника. Состав группы обновлён.",
    "Could not add the member. The group roster has been refreshed.",
  ],
  contactRemove: ["Удалить из контактов", "Remove from contacts"],
  contactAdded: ["Контакт добавлен", "Contact added"],
  contactRemoved: ["Контакт удалён", "Contact removed"],
  openChat: ["Открыть чат", "Open the chat"],
  join: ["Вступить", "Join"],
  subscribe: ["Подписаться", "Subscribe"],
  manageChat: ["Управление", "Manage"],
  editDetails: ["Изменить описание", "Edit the details"],
  closeChat: ["Закрыть переписку", "Close the conversation"],
  removeChat: ["Удалить переписку", "Remove the conversation"],
  hideChat: ["Скрыть чат", "Hide the chat"],
  removeChatPrompt: ["Убрать переписку из списка?", "Remove this conversation from the list?"],
  closeChatPrompt: ["Закрыть переписку для новых сообщений?", "Close this conversation to new messages?"],
  closedChat: [
    "В этой переписке нельзя отправлять новые сообщения.",
    "This conversation is closed to new messages.",
  ],
  channelReadOnly: ["Публикации доступны читателям канала.", "Channel posts are available to read."],
  unverifiedConversation: [
    "Переписку можно читать. Обновите список чатов для проверки права отправки.",
    "History is available. Refresh the conversation list to check whether sending is allowed.",
  ],
  secretReadOnly: [
    "Секретная переписка доступна на устройстве с ключами.",
    "Open the secret conversation on the device that has its keys.",
  ],

  // Messages and the composer
  noMessages: ["Сообщений пока нет", "No messages yet"],
  secretMessage: ["Зашифрованное сообщение", "Encrypted message"],
  removedMessage: ["Сообщение удалено", "Message deleted"],
  editedMessage: ["изменено", "edited"],
  delivered: ["Доставлено", "Delivered"],
  read: ["Прочитано", "Read"],
  sent: ["Отправлено", "Sent"],
  today: ["Сегодня", "Today"],
  yesterday: ["Вчера", "Yesterday"],
  message: ["Сообщение", "Message"],
  send: ["Отправить", "Send"],
  sending: ["Отправляется…", "Sending…"],
  publish: ["Опубликовать", "Publish"],
  publishReply: ["Комментировать", "Comment"],
  reply: ["Ответить", "Reply"],
  forward: ["Переслать", "Forward"],
  edit: ["Изменить", "Edit"],
  remove: ["Удалить", "Delete"],
  chooseTarget: ["Выберите, куда переслать", "Choose where to forward"],
  replyTo: ["Ответ", "Reply to"],
  forwarding: ["Пересылка", "Forwarding"],
  editing: ["Редактирование", "Editing"],
  removeMessagePrompt: ["Удалить это сообщение?", "Delete this message?"],
  findInChat: ["Поиск в переписке", "Find in the conversation"],
  searchOlder: ["Искать дальше", "Search further back"],
  loadOlder: ["Загрузить ранние сообщения", "Load earlier messages"],
  noMatches: ["Совпадений пока нет", "No matches yet"],
  messageJump: ["Перейти к сообщению", "Go to the message"],
  readFull: ["Читать полностью", "Read in full"],
  latestMessages: ["К последним сообщениям", "Go to latest messages"],
  draftExists: [
    "Отправьте или очистите черновик перед редактированием сообщения.",
    "Send or clear the draft before editing a message.",
  ],
  linkUnavailable: ["Сообщение недоступно.", "This message is unavailable."],

  // Attachments and voice
  attachment: ["Вложение", "Attachment"],
  chooseFile: ["Прикрепить файл", "Attach a file"],
  openFile: ["Открыть", "Open"],
  downloadFile: ["Сохранить", "Save"],
  removeFile: ["Убрать файл", "Remove the file"],
  fileRejected: ["Этот тип или размер файла не поддерживается.", "This file type or size is unsupported."],
  fileUnavailable: ["Файл временно недоступен.", "The file is unavailable."],
  supportFiles: ["Файл до 25 МБ", "File up to 25 MB"],
  voice: ["Голосовое сообщение", "Voice message"],
  startRecording: ["Записать голосовое", "Record a voice message"],
  stopRecording: ["Остановить запись", "Stop recording"],
  recording: ["Идёт запись…", "Recording…"],
  microphoneUnavailable: ["Проверьте доступ приложения к микрофону.", "Check microphone access for the app."],

  // Failure texts
  unsupported: ["Действие недоступно в этой сборке.", "This action is unavailable in this build."],
  denied: ["Для этого действия недостаточно прав.", "You do not have permission for this action."],
  invalid: ["Проверьте введённые данные.", "Check the information you entered."],
  invalidLogin: ["Проверьте данные для входа.", "Check your sign-in details."],
  expired: [
    "Срок действия истёк. Запросите новую ссылку или код.",
    "This link or code has expired. Request a new one.",
  ],
  limited: ["Подождите немного и повторите попытку.", "Wait a moment and try again."],
  failed: ["Не удалось выполнить действие. Повторите попытку.", "The action failed. Try again."],
});

/**
 * The lookup function for a language: English only for exactly "en",
 * Russian for anything else. A key outside the catalogue reads as `failed`.
 * @param {unknown} [locale]
 * @returns {Lookup}
 */
export function copy(locale) {
  const column = locale === "en" ? 1 : 0;
  return (key) => {
    const pair = Object.hasOwn(translations, key) ? translations[key] : translations.failed;
    return pair[column];
  };
}
