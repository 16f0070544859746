// Fixes theme and language before the first paint, so the page never flashes
// the wrong colours. The root element's attributes are the only hand-over to
// the application shell, which reads them back when it starts.
(function () {
  "use strict";
  let storedTheme = null;
  let storedLocale = null;
  try {
    storedTheme = window.localStorage.getItem("tamzo.desktop.theme");
    storedLocale = window.localStorage.getItem("tamzo.desktop.locale");
  } catch (_) {
    // Storage unavailable: both count as absent.
    storedTheme = null;
    storedLocale = null;
  }
  let theme;
  if (storedTheme === "light" || storedTheme === "dark") {
    theme = storedTheme;
  } else {
    let prefersDark = false;
    try {
      prefersDark = window.matchMedia("(prefers-color-scheme: dark)").matches;
    } catch (_) {
      prefersDark = false;
    }
    theme = prefersDark ? "dark" : "light";
  }
  const root = document.documentElement;
  root.setAttribute("data-theme", theme);
  root.setAttribute("lang", storedLocale === "en" ? "en" : "ru");
})();
