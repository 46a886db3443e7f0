import { createApp } from 'vue';
import { createPinia } from 'pinia';
import './style.css';
import App from './frame/App.vue';
import { boot } from './boot.js';

boot(createApp(App), createPinia(), document.getElementById('app'));
