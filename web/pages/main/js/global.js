// Shared by every page: the language choice and opening a page over the whole window.
function setLang(form, path) {
  var select = form && form.elements ? form.elements.Lang : null;
  if (!select) return false;
  window.location.href = (path || "/") + "?Lang=" + encodeURIComponent(select.value);
  return false;
}

function openInTopWindow(url) {
  if (/^(\/|https?:\/\/)/.test(url)) window.top.location.href = url;
}

// Inside the framed layout a page shows its content only: the frame around it is the layout's.
if (window.top !== window.self) document.documentElement.className += " inframe";
