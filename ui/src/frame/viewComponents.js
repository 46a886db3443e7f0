// The component of each view id. A view that is not built yet shows the empty placeholder.
import ViewPlaceholder from './ViewPlaceholder.vue';
import LargeFilesView from '../views/LargeFilesView.vue';
import DuplicatesView from '../views/DuplicatesView.vue';
import SoftwareView from '../views/SoftwareView.vue';
import StartupView from '../views/StartupView.vue';
import SettingsView from '../views/SettingsView.vue';
import LoginView from '../views/LoginView.vue';

export const viewComponents = {
  home: ViewPlaceholder,
  cleanup: ViewPlaceholder,
  'large-files': LargeFilesView,
  'disk-usage': ViewPlaceholder,
  duplicates: DuplicatesView,
  software: SoftwareView,
  startup: StartupView,
  settings: SettingsView,
};

// The login view in its compact form, shown inside the login dialog.
export const loginComponent = LoginView;
