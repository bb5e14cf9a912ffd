// Tells the reader which link the user activated (a click, a middle click,
// Return on a focused link), before the page's own handlers can change it:
// only a navigation to that link may leave for the desktop. Registered
// before any script of the page, so it runs first; events a script made are
// not the user's.
(function () {
  if (window.tallowmereUserLink) return;
  window.tallowmereUserLink = true;
  function report(event) {
    if (!event.isTrusted || !window.tallowmere) return;
    var target = event.target;
    var link = target && target.closest ? target.closest('a[href], area[href]') : null;
    if (link && typeof link.href === 'string') window.tallowmere.post('userLink', link.href);
  }
  window.addEventListener('click', report, true);
  window.addEventListener('auxclick', report, true);
})();
