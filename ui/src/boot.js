// The boot of the page: the session store settles first, then the frame mounts.
import { useSessionStore } from './stores/session.js';
import { useUiStore } from './stores/ui.js';
import { themeFromSettings } from './views.js';

export async function boot(app, pinia, element) {
  app.use(pinia);
  const session = useSessionStore(pinia);
  await session.initialize();
  app.mount(element);
  useUiStore(pinia).setTheme(themeFromSettings(session.settings));
  session.refreshFromServer().catch(() => {});
  return app;
}
