// The component of each view id. A view that is not built yet shows the empty placeholder.
import ViewPlaceholder from './ViewPlaceholder.vue';
import LoginPlaceholder from './LoginPlaceholder.vue';
import SoftwareView from '../views/SoftwareView.vue';
import SettingsView from '../views/SettingsView.vue';

export const viewComponents = {
  home: ViewPlaceholder,
  cleanup: ViewPlaceholder,
  'large-files': ViewPlaceholder,
  'disk-usage': ViewPlaceholder,
  duplicates: ViewPlaceholder,
  software: SoftwareView,
  startup: ViewPlaceholder,
  settings: SettingsView,
};

// The login view in its compact form, shown inside the login dialog.
export const loginComponent = LoginPlaceholder;
