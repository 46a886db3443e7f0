// The component of each view id. A view that is not built yet shows the empty placeholder.
import ViewPlaceholder from './ViewPlaceholder.vue';
import LargeFilesView from '../views/LargeFilesView.vue';
import DuplicatesView from '../views/DuplicatesView.vue';
import StartupView from '../views/StartupView.vue';
import LoginView from '../views/LoginView.vue';

export const viewComponents = {
  home: ViewPlaceholder,
  cleanup: ViewPlaceholder,
  'large-files': LargeFilesView,
  'disk-usage': ViewPlaceholder,
  duplicates: DuplicatesView,
  software: ViewPlaceholder,
  startup: StartupView,
  settings: ViewPlaceholder,
};

// The login view in its compact form, shown inside the login dialog.
export const loginComponent = LoginView;
